#include "programming/FileLines.h"

#include <cstdint>
#include <limits>

#include "platform/FileNames.h"

bool TFileLines::LoadFromFile(const std::string& path) {
    Clear();
    std::string text;
    // A regular file only: a FIFO or a device might never end.
    if (!FileExists(path) || !ReadWholeFile(path, text))
        return false;
    // The spans hold 32-bit offsets; a file beyond that is no device image.
    if (text.size() >= std::numeric_limits<uint32_t>::max())
        return false;
    SetText(std::move(text));
    return true;
}

void TFileLines::SetText(std::string text) {
    text_ = std::move(text);
    Split();
}

void TFileLines::Clear() {
    // Released, not only emptied: a loaded image may be large.
    std::string().swap(text_);
    std::vector<std::pair<uint32_t, uint32_t>>().swap(spans_);
}

void TFileLines::Split() {
    spans_.clear();
    size_t count = 0;
    for (char c : text_)
        count += c == '\n' || c == '\r';
    spans_.reserve(count + 1);
    size_t start = 0;
    while (start < text_.size()) {
        size_t end = text_.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text_.size();
        spans_.emplace_back(static_cast<uint32_t>(start), static_cast<uint32_t>(end - start));
        start = end + 1;
        if (end < text_.size() && text_[end] == '\r' && start < text_.size() &&
            text_[start] == '\n')
            ++start;
    }
}

std::optional<size_t> TFileLines::FirstOverlongLine() const {
    for (size_t i = 0; i < spans_.size(); ++i)
        if (spans_[i].second > kMaxLineLength)
            return i;
    return std::nullopt;
}

std::vector<std::string> TFileLines::ToVector() const {
    std::vector<std::string> lines;
    lines.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        lines.emplace_back((*this)[i]);
    return lines;
}
