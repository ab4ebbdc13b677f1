#include "programming/FileLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/FileNames.h"

bool TFileLines::LoadFromFile(const std::string& path) {
    Clear();
    const int fd = ::open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The spans hold 32-bit offsets; a file beyond that is no device image.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) >= std::numeric_limits<uint32_t>::max()) {
        ::close(fd);
        return false;
    }
    // Read into a buffer of the file's size at once: growing it while reading would need twice
    // the file for a moment.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok)
        return false;
    text.resize(done);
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
