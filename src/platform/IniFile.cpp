/*
 * Keeps an INI file as its raw lines plus an index built from them. SetText splits the text into
 * lines_, and Reindex derives sections_, each with its entries and their line indices. Every
 * change to lines_ is followed by Reindex, so the indices stay in step. Lookups take the first
 * section and the first entry whose names match without regard to case. Text joins the lines with
 * the line ending found on load, and UpdateFile writes that text back atomically.
 */
#include "platform/IniFile.h"

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/Text.h"

// An unreadable file gives an empty one; the name is still kept, so UpdateFile writes there.
IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {
    std::string text;
    if (ReadWholeFile(fileName_, text))
        SetText(text);
}

bool IniFile::LoadFromFile(const std::string& fileName, std::string* error) {
    fileName_ = fileName;
    std::string text;
    const bool ok = ReadWholeFile(fileName, text, error);
    SetText(ok ? text : std::string());
    return ok;
}

void IniFile::SetText(const std::string& text) {
    lines_.clear();
    // Files authored on the original platform end lines with CR LF; keep what the file uses.
    const size_t firstLf = text.find('\n');
    // Text without any LF, empty text included, counts as CR LF, so new files are written that
    // way.
    crlf_ = firstLf == std::string::npos || (firstLf > 0 && text[firstLf - 1] == '\r');
    size_t start = 0;
    while (start < text.size()) {
        // A lone CR also ends a line, and CR LF counts as one break: "a\r\nb\r\n" gives the lines
        // a and b, with no empty line after the final break.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines_.push_back(text.substr(start));
            break;
        }
        lines_.push_back(text.substr(start, end - start));
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    Reindex();
}

void IniFile::SetLines(const std::vector<std::string>& lines) {
    lines_ = lines;
    Reindex();
}

std::string IniFile::Text() const {
    // Every line, the last one included, gets the ending, so "a\r\nb" comes back as "a\r\nb\r\n".
    const char* eol = crlf_ ? "\r\n" : "\n";
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += eol;
    }
    return text;
}

void IniFile::Reindex() {
    sections_.clear();
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string line = Trim(lines_[i]);
        if (line.empty())
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header with no closing bracket takes the rest of the line as its name.
            sections_.push_back(
                {Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)),
                 i,
                 {}});
            continue;
        }
        if (sections_.empty())
            continue;  // lines before the first section belong to none
        const size_t eq = line.find('=');
        // Any other non-blank line becomes an entry; without "=", its whole trimmed text is the
        // name and the value is empty.
        Entry entry{eq == std::string::npos ? line : Trim(line.substr(0, eq)),
                    eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1)), i};
        sections_.back().entries.push_back(std::move(entry));
    }
}

const IniFile::Section* IniFile::FindSection(const std::string& name) const {
    // Like the original reader, the first section of a name is the one that counts.
    for (const auto& section : sections_)
        if (SameText(section.name, name))
            return &section;
    return nullptr;
}

const IniFile::Entry* IniFile::FindEntry(const std::string& section,
                                         const std::string& name) const {
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    for (const auto& entry : s->entries)
        if (SameText(entry.name, name))
            return &entry;
    return nullptr;
}

std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& section : sections_) {
        bool seen = false;
        for (const auto& n : names)
            seen = seen || SameText(n, section.name);
        if (!seen)
            names.push_back(section.name);
    }
    return names;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> names;
    const Section* s = FindSection(section);
    if (!s)
        return names;
    for (const auto& entry : s->entries) {
        if (entry.name.empty())
            continue;
        // Only the first entry of each name is listed, and lines such as "=x", whose name is
        // empty, are skipped.
        if (FindEntry(section, entry.name) == &entry)
            names.push_back(entry.name);
    }
    return names;
}

std::vector<IniFile::TLine> IniFile::SectionLines(const std::string& section) const {
    std::vector<TLine> lines;
    if (const Section* s = FindSection(section))
        for (const auto& entry : s->entries)
            lines.push_back({entry.name, entry.value, entry.line + 1});
    return lines;
}

std::vector<std::pair<std::string, size_t>> IniFile::SectionHeaders() const {
    std::vector<std::pair<std::string, size_t>> headers;
    for (const auto& section : sections_)
        headers.emplace_back(section.name, section.line + 1);
    return headers;
}

bool IniFile::SectionExists(const std::string& section) const {
    return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(const std::string& section, const std::string& name) const {
    return FindEntry(section, name) != nullptr;
}

std::string IniFile::ReadString(const std::string& section, const std::string& name,
                                const std::string& fallback) const {
    const Entry* entry = FindEntry(section, name);
    return entry ? entry->value : fallback;
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& name,
                             int32_t fallback) const {
    const Entry* entry = FindEntry(section, name);
    // A value that is present but does not parse gives fallback too.
    return entry ? StrToIntDef(entry->value, fallback) : fallback;
}

void IniFile::WriteString(const std::string& section, const std::string& name,
                          const std::string& value) {
    const std::string line = name + "=" + value;
    if (const Entry* entry = FindEntry(section, name)) {
        // The whole line is replaced, so the name takes the caller's spelling.
        lines_[entry->line] = line;
    } else if (const Section* s = FindSection(section)) {
        // After the last non-blank line of the section, so blank separators stay below it.
        const size_t after = s->entries.empty() ? s->line : s->entries.back().line;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1), line);
    } else {
        // A blank line separates the new section from non-blank text above it.
        if (!lines_.empty() && !Trim(lines_.back()).empty())
            lines_.emplace_back();
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
    }
    // Inserted lines shift the indices of every line below them, so the index is rebuilt.
    Reindex();
}

void IniFile::WriteInteger(const std::string& section, const std::string& name, int32_t value) {
    WriteString(section, name, std::to_string(value));
}

void IniFile::UpdateFile() {
    std::string error;
    if (!WriteFileAtomically(fileName_, Text(), &error))
        throw EIniFileError(error);
}
