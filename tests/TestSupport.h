/*
 * Provides a temporary folder that deletes itself, plus helpers that write or read a whole file as
 * raw bytes.
 */
#pragma once
// Small helpers shared by the test programs: a private temporary folder and whole-file I/O.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern ends up holding the
        // created folder's name.
        std::string pattern = (std::filesystem::temp_directory_path() / "updater-test-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Removal errors are swallowed so the destructor never throws.
        std::filesystem::remove_all(path_, ec);
    }
    // Copies are forbidden because each copy would remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void WriteTextFile(const std::string& path, const std::string& bytes) {
    // Creates missing parent folders first; any existing file is truncated.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, giving an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
