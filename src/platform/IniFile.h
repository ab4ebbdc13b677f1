#pragma once
// INI files held in memory: section and key names compared without regard to case, names of a
// section in file order, the first line of a name gives its value, blanks around names and
// values dropped, CR LF or LF line ends. No line is a comment: a line that starts with ";" is a
// name like any other (scripts use such lines). Writing changes only the line it must and keeps
// every other line of the file as it was.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class EIniFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class IniFile {
  public:
    IniFile() = default;
    // Reads fileName when it exists; a missing file gives an empty content.
    explicit IniFile(std::string fileName);
    virtual ~IniFile() = default;

    const std::string& FileName() const { return fileName_; }

    // Replaces the content; false (content empty) when the file cannot be read.
    bool LoadFromFile(const std::string& fileName, std::string* error = nullptr);
    void SetText(const std::string& text);
    void SetLines(const std::vector<std::string>& lines);
    const std::vector<std::string>& Lines() const { return lines_; }
    std::string Text() const;

    std::vector<std::string> ReadSections() const;
    // Names of the section in file order; a name that occurs twice is listed once.
    std::vector<std::string> ReadSection(const std::string& section) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& name) const;

    // One name=value line of a section with its place in the file, for tools that point at it.
    struct TLine {
        std::string Name;
        std::string Value;
        size_t Line;  // 1-based
    };
    // Every name=value line of the section (the first section of that name), in file order, a
    // repeated name (which ReadSection lists once) and an empty name included.
    std::vector<TLine> SectionLines(const std::string& section) const;
    // Every section header in file order, a repeated name included, with its 1-based line.
    std::vector<std::pair<std::string, size_t>> SectionHeaders() const;

    std::string ReadString(const std::string& section, const std::string& name,
                           const std::string& fallback) const;
    // Decimal, or hexadecimal after "$" or "0x"; fallback for a missing key or a value that is
    // not a 32-bit integer.
    int32_t ReadInteger(const std::string& section, const std::string& name,
                        int32_t fallback) const;

    void WriteString(const std::string& section, const std::string& name, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& name, int32_t value);

    // Writes the content back to FileName(), replacing the file atomically. Throws
    // EIniFileError with the reason when it cannot.
    virtual void UpdateFile();

  protected:
    void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }

  private:
    struct Entry {
        std::string name;
        std::string value;
        size_t line;
    };
    struct Section {
        std::string name;
        size_t line;
        std::vector<Entry> entries;
    };

    void Reindex();
    const Section* FindSection(const std::string& name) const;
    const Entry* FindEntry(const std::string& section, const std::string& name) const;

    std::string fileName_;
    std::vector<std::string> lines_;
    std::vector<Section> sections_;
    bool crlf_ = true;  // line end used when the content is written
};
