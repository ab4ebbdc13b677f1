/*
 * Answers whether a registry export defines a value. The file is read whole, decoded to
 * single-byte text and split into lines. The lines are then replayed in order, so a later [-KEY]
 * or "NAME"=- undoes an earlier definition.
 */
#include "platform/RegistryFile.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "platform/Windows1252.h"

namespace {

// The export as single-byte text, whatever encoding it was saved in.
std::string DecodeExport(const std::string& bytes) {
    // A UTF-16 little-endian byte order mark: each following byte pair is one unit, low byte
    // first, and a trailing odd byte is dropped. Units the code page lacks become '?'.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const char32_t unit = static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8);
            text += UnicodeToWindows1252(unit);
        }
        return text;
    }
    // A UTF-8 byte order mark is dropped before converting; any other text is taken as it is.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return Utf8ToWindows1252(bytes.substr(3));
    return bytes;
}

// The name of a value line ("NAME"=... or @=...), with the rest after the "=" in data; nothing
// when the line defines no value.
std::optional<std::string> ValueName(const std::string& line, std::string& data) {
    std::string name;
    size_t i = 0;
    if (line.compare(0, 1, "@") == 0) {
        i = 1;  // the key's default value has no name
    } else if (line.compare(0, 1, "\"") == 0) {
        // Inside the quotes a backslash takes the next character as it is, so "a\"b" names a"b. A
        // name without its closing quote makes no value line.
        for (i = 1; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            name += line[i];
        }
        if (i >= line.size())
            return std::nullopt;
        ++i;
    } else {
        return std::nullopt;
    }
    const std::string rest = Trim(line.substr(i));
    if (rest.empty() || rest[0] != '=')
        return std::nullopt;
    data = Trim(rest.substr(1));
    return name;
}

}  // namespace

std::string TRegistryFile::Path() {
    const char* path = std::getenv("UPDATER_REGISTRY");
    return path && *path ? path : kDefaultPath;
}

bool TRegistryFile::ValueExists(const std::string& key, const std::string& name) const {
    std::string bytes;
    if (!ReadWholeFile(path_, bytes))
        return false;
    const std::vector<std::string> lines = SplitLines(DecodeExport(bytes));
    bool inKey = false;
    bool exists = false;
    bool continued = false;
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        // Long binary values go on over lines that end with a backslash.
        const bool wasContinued = continued;
        continued = !line.empty() && line.back() == '\\';
        // A line after one ending in a backslash is skipped whole, so continued data never passes
        // for a header or value.
        if (wasContinued)
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string section = line.substr(1, line.size() - 2);
            // A deletion header ends the key and, when it names the key asked for, cancels
            // whatever was seen so far; a later header can define it again.
            if (section.compare(0, 1, "-") == 0) {
                if (SameText(section.substr(1), key))
                    exists = false;
                inKey = false;
            } else {
                inKey = SameText(section, key);
            }
            continue;
        }
        if (!inKey)
            continue;
        std::string data;
        const auto valueName = ValueName(line, data);
        // The last line naming the value decides: data "-" deletes it, any other data defines it.
        if (valueName && SameText(*valueName, name))
            exists = data != "-";
    }
    return exists;
}
