#pragma once
// Text-line lists stored enciphered with a checksum, the layout of the installation's list
// files. On disk every line (the checksum line last) ends with CR LF, and every byte is XORed
// with a running key that starts at the list key and grows by one (mod 256) per byte, across
// line ends, to the end of the file. The checksum line holds, in decimal, the sum of the
// character codes of all other lines, line ends not counted.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The key both list files ("Dev.lst" and "Rev.lst") are stored with.
constexpr uint8_t kListKey = 0x9D;

// A list file that cannot be read, is corrupt, or cannot be written.
class ECryptedFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TCryptedStringList {
  public:
    std::vector<std::string> Lines;
    // The checksum computed by the last load or save.
    uint32_t Checksum = 0;

    // Replaces Lines with the deciphered lines of the file and verifies the checksum line.
    // A run of CR and LF bytes of any length ends exactly one line, so empty lines inside the
    // file vanish, leading line ends give one empty first line, and text after the last line
    // end is dropped. A file of length 0 is an empty list and is not checked; a longer file
    // without any line end is corrupt.
    // Throws ECryptedFileError when the file cannot be read and "File '<name>' is corrupt"
    // when the checksum differs, EConvertError when the last line is not a non-negative
    // integer (blanks around it are allowed). Lines keeps what was decoded (without the
    // checksum line once it has been read).
    void LoadFromFile(const std::string& fileName, uint8_t key);

    // Writes Lines and their checksum line enciphered, replacing the file atomically. Lines
    // itself is left as it is. Throws ECryptedFileError, before anything is written, for a
    // line holding CR or LF (the file could never load again) or a checksum beyond 32 bits,
    // and when the file cannot be written.
    void SaveToFile(const std::string& fileName, uint8_t key);

    // Sum of the character codes (0 to 255) of all lines. Throws ECryptedFileError when it
    // does not fit 32 bits.
    uint32_t ComputeChecksum() const;
};
