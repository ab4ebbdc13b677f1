#pragma once
// The lines of a data file that a manager sends (a HEX image, a boot file, a JTAG command
// file): the whole file in one buffer and each line as a span of it, so that an image of many
// megabytes takes little more memory than the file itself. A CR, an LF or a CR LF ends a line
// (images are written on every kind of system, and a CR-only file read as one line would send
// many records as one), empty lines are kept, and text after the last line end is a last line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TFileLines {
  public:
    // A line and its CR go to the device in one send, at most one datagram of the size that the
    // devices (and our own endpoint) take: a longer line cannot be sent whole.
    static constexpr size_t kMaxLineLength = 8191;

    // Reads the file (its name resolved for "\" and letter case); false when it cannot be read,
    // the lines then empty.
    bool LoadFromFile(const std::string& path);
    // Takes the lines of text.
    void SetText(std::string text);
    void Clear();

    size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    std::string_view operator[](size_t index) const {
        return std::string_view(text_).substr(spans_[index].first, spans_[index].second);
    }
    // Index of the first line longer than kMaxLineLength.
    std::optional<size_t> FirstOverlongLine() const;
    // A copy as separate strings, for the codec's image checksum.
    std::vector<std::string> ToVector() const;

  private:
    void Split();

    std::string text_;
    std::vector<std::pair<uint32_t, uint32_t>> spans_;  // start, length
};
