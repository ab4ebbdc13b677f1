#include "script/CryptedStringList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/Text.h"

namespace {

constexpr size_t kBlockSize = 2048;

uint64_t Sum(const std::vector<std::string>& lines) {
    uint64_t sum = 0;
    for (const auto& line : lines)
        for (const char c : line)
            sum += static_cast<unsigned char>(c);
    return sum;
}

// Deciphers bytes in place; k carries on from one call to the next.
void Decipher(char* bytes, size_t count, uint8_t& k) {
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ k);
        ++k;
    }
}

std::string ReadDeciphered(const std::string& fileName, uint8_t key) {
    const std::string path = ResolvePath(fileName);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ECryptedFileError(
            Format("Cannot open file \"%s\". %s", fileName.c_str(), std::strerror(errno)));
    std::string buffer;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        buffer.reserve(static_cast<size_t>(st.st_size));
    uint8_t k = key;
    char block[kBlockSize];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw ECryptedFileError(
                Format("Cannot read file \"%s\". %s", fileName.c_str(), std::strerror(err)));
        }
        if (n == 0)
            break;
        Decipher(block, static_cast<size_t>(n), k);
        buffer.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return buffer;
}

// Enciphers or deciphers (the same operation) bytes with the running key starting at key.
std::string Cipher(const std::string& bytes, uint8_t key) {
    std::string out = bytes;
    Decipher(out.data(), out.size(), key);
    return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            current += c;
            ++i;
            continue;
        }
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n'))
            ++i;
        lines.push_back(std::move(current));
        current.clear();
    }
    // Text after the last line end is dropped: every file the writer makes ends with CR LF.
    return lines;
}

}  // namespace

void TCryptedStringList::LoadFromFile(const std::string& fileName, uint8_t key) {
    const std::string plain = ReadDeciphered(fileName, key);
    Lines = SplitLines(plain);
    if (Lines.empty()) {
        // Only a file of length 0 is a valid empty list. Bytes without any line end are a file
        // cut inside its first line or read with the wrong key, not an empty list.
        if (!plain.empty())
            throw ECryptedFileError(Format("File '%s' is corrupt", fileName.c_str()));
        return;
    }

    const std::string last = Lines.back();
    const auto stored = ParseInteger(Trim(last));
    if (!stored || *stored < 0)
        throw EConvertError(Format("'%s' is not a valid integer value", last.c_str()));
    Lines.pop_back();
    // Compared as 64-bit numbers so that a stored value beyond 32 bits cannot wrap into a match.
    const uint64_t sum = Sum(Lines);
    Checksum = static_cast<uint32_t>(sum);
    if (sum > std::numeric_limits<uint32_t>::max() || sum != static_cast<uint64_t>(*stored))
        throw ECryptedFileError(Format("File '%s' is corrupt", fileName.c_str()));
}

void TCryptedStringList::SaveToFile(const std::string& fileName, uint8_t key) {
    for (size_t i = 0; i < Lines.size(); ++i) {
        if (Lines[i].find_first_of("\r\n") != std::string::npos)
            throw ECryptedFileError(Format("Cannot write file \"%s\". Line %zu holds a line end",
                                           fileName.c_str(), i + 1));
    }
    const uint32_t checksum = ComputeChecksum();
    std::string plain;
    for (const auto& line : Lines) {
        plain += line;
        plain += "\r\n";
    }
    plain += std::to_string(checksum);
    plain += "\r\n";
    std::string error;
    if (!WriteFileAtomically(fileName, Cipher(plain, key), &error))
        throw ECryptedFileError(error);
    Checksum = checksum;
}

uint32_t TCryptedStringList::ComputeChecksum() const {
    const uint64_t sum = Sum(Lines);
    if (sum > std::numeric_limits<uint32_t>::max())
        throw ECryptedFileError("The checksum of the list exceeds 32 bits");
    return static_cast<uint32_t>(sum);
}
