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
        count += c == '\n';
    spans_.reserve(count + 1);
    size_t start = 0;
    while (start < text_.size()) {
        size_t end = text_.find('\n', start);
        if (end == std::string::npos)
            end = text_.size();
        size_t length = end - start;
        if (length > 0 && text_[start + length - 1] == '\r')
            --length;
        spans_.emplace_back(static_cast<uint32_t>(start), static_cast<uint32_t>(length));
        start = end + 1;
    }
}

std::vector<std::string> TFileLines::ToVector() const {
    std::vector<std::string> lines;
    lines.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        lines.emplace_back((*this)[i]);
    return lines;
}
