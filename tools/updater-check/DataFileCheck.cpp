/*
 * Checks the data files that script instructions name: Intel HEX flash images, whose checksum is
 * computed and cached per path; RAM images for a boot upload; mini boot files of uuencoded blocks
 * with decimal sum lines; and JTAG command files with .tdo and .mask companions. Every file is
 * read through Load, which reports line-end styles and overlong lines. LineFinding shows five
 * findings of each kind per file, and Summarise, called after a file's lines, sums up the rest.
 * checked_ keeps files from being checked twice.
 */
#include "DataFileCheck.h"

#include <algorithm>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"

namespace {

// Findings of one kind shown per file before the rest are summed up in one.
constexpr size_t kShownPerKind = 5;
// Size in bytes of a RAM image's window, which starts at the base the caller passes.
constexpr uint32_t kRamWindow = 32768;
constexpr uint8_t kRecStartSegment = 0x03;
constexpr uint8_t kRecStartLinear = 0x05;
// A JTAG record type with this bit set captures data, which the .tdo and .mask lines are compared
// against.
constexpr uint8_t kCapture = 0x10;

const char kRefusedForEver[] =
    "the device refuses it every time, and after 300 refusals the run fails with \"Too many "
    "transmission errors. Please check your cable.\"";

// Accepts only 0-9 and A-F. The record's count and the mask and expected-data checks require upper
// case.
bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool IsHex(char c) {
    return IsUpperHex(c) || (c >= 'a' && c <= 'f');
}

// Why a line is no valid record, in the order the codec looks.
std::string RecordProblem(std::string_view line) {
    // Called once the codec has refused the line. The checks run in turn and the first failure
    // names the problem, so the checksum is blamed only when the record's form is right.
    const std::string text = Trim(line);
    if (text.empty())
        return "a line of blanks is no record";
    if (text[0] != ':')
        return "not a record: it does not begin with ':'";
    // 11 characters: the ':', two for the count, four for the address, two for the type and two
    // for the checksum.
    if (text.size() < 11)
        return "too short for a record (11 characters at least)";
    if (!IsUpperHex(text[1]) || !IsUpperHex(text[2]))
        return "its count is not two upper-case hexadecimal digits";
    const size_t count = HexToInt(text.substr(1, 2));
    // For example, a count of 0x0A needs 2 * 10 + 11 = 31 characters.
    if (text.size() != 2 * count + 11)
        return Format("%zu characters, but a count of %zu bytes needs %zu", text.size(), count,
                      2 * count + 11);
    if (!std::all_of(text.begin() + 1, text.end(), IsHex))
        return "it holds a character that is no hexadecimal digit";
    return Format("its checksum is %s, its bytes need %02X", text.substr(text.size() - 2).c_str(),
                  unsigned{RecordChecksum(text)});
}

// The bytes of a uuencoded line ("`" for 0) summed; nothing when it is no such line.
std::optional<uint64_t> UudecodedSum(std::string_view line) {
    // Characters 0x20 to 0x60 carry six bits each, and masking with 0x3F makes both ' ' and '`'
    // stand for 0.
    const auto value = [](char c) { return static_cast<unsigned>((c - 0x20) & 0x3F); };
    const auto valid = [](char c) { return c >= 0x20 && c <= 0x60; };
    if (line.empty() || !std::all_of(line.begin(), line.end(), valid))
        return std::nullopt;
    // The first character gives the byte count, and every three bytes take four characters, so a
    // count of 3 needs 1 + 4 = 5 characters.
    const unsigned count = value(line[0]);
    if (line.size() < 1 + (count + 2) / 3 * 4)
        return std::nullopt;
    uint64_t sum = 0;
    unsigned taken = 0;
    // Each group of four characters gives three bytes. The loop stops after count bytes, so
    // padding in the last group is not summed, and the length check above keeps i + 3 within the
    // line.
    for (size_t i = 1; taken < count; i += 4) {
        const unsigned a = value(line[i]), b = value(line[i + 1]), c = value(line[i + 2]),
                       d = value(line[i + 3]);
        const unsigned bytes[3] = {(a << 2 | b >> 4) & 0xFF, (b << 4 | c >> 2) & 0xFF,
                                   (c << 6 | d) & 0xFF};
        for (unsigned k = 0; k < 3 && taken < count; ++k, ++taken)
            sum += bytes[k];
    }
    return sum;
}

}  // namespace

// Only the last extension of the file name is replaced, so a dot in a folder name is left alone.
// For example, dir.v1/prog.jtg with .tdo gives dir.v1/prog.tdo, and so does dir.v1/prog.
std::string TDataFileCheck::CompanionPath(const std::string& path, const char* extension) {
    const std::string name = ExtractFileName(path);
    const size_t dot = name.rfind('.');
    const std::string base =
        dot == std::string::npos ? path : path.substr(0, path.size() - (name.size() - dot));
    return base + extension;
}

void TDataFileCheck::LineFinding(TSeverity severity, const std::string& path, size_t line,
                                 const std::string& kind, const std::string& message) {
    // Counting goes on past the limit, so Summarise knows how many findings were held back.
    if (++kinds_[{path, kind}] <= kShownPerKind)
        findings_.Add(severity, path, line, message);
}

// For example, eight record findings in one file show five and add "3 more lines". Resetting the
// count to the limit stops a second Summarise of the same path from repeating the summary.
void TDataFileCheck::Summarise(const std::string& path) {
    for (auto& [key, count] : kinds_) {
        if (key.first != path || count <= kShownPerKind)
            continue;
        findings_.Add(TSeverity::Warning, path, 0,
                      Format("%zu more lines with a problem of the same kind as those above",
                             count - kShownPerKind));
        count = kShownPerKind;  // said once
    }
}

bool TDataFileCheck::Load(const std::string& path, TFileLines& lines) {
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    // 0 CR LF, 1 LF, 2 CR alone: how many, which came first, where another kind first ends a line.
    size_t ends[3] = {0, 0, 0}, line = 1, firstOther = 0;
    int firstKind = -1;
    // line starts at 1 and grows after each end, so firstOther is the number of the line that the
    // first differing end closes, and 0 means none.
    for (size_t i = 0; i < text.size(); ++i) {
        int kind;
        // A CR directly followed by an LF is one CR LF end; skipping the LF keeps it from counting
        // again as an LF end.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            kind = 0;
            ++i;
        } else if (text[i] == '\n' || text[i] == '\r') {
            kind = text[i] == '\n' ? 1 : 2;
        } else {
            continue;
        }
        ++ends[kind];
        if (firstKind < 0)
            firstKind = kind;
        else if (kind != firstKind && !firstOther)
            firstOther = line;
        ++line;
    }
    // CR-only ends are warned about only when every end is a lone CR. Mixed ends are reported at
    // the line where the style first changes.
    if (firstKind == 2 && !firstOther)
        findings_.Warning(path, 1,
                          "CR-only line ends: the program reads them, but other tools may take "
                          "the whole file for one line");
    else if (firstOther)
        findings_.Warning(path, firstOther,
                          Format("mixed line ends (%zu CR LF, %zu LF, %zu CR alone): the program "
                                 "reads them, other tools may not",
                                 ends[0], ends[1], ends[2]));
    // SetText splits the text into lines. Any line longer than kMaxLineLength is an error of kind
    // long, and the record checks later skip it.
    lines.SetText(std::move(text));
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].size() > TFileLines::kMaxLineLength)
            LineFinding(TSeverity::Error, path, i + 1, "long",
                        Format("Line %zu of %s is too long to send (%zu characters, at most %zu).",
                               i + 1, findings_.Display(path).c_str(), lines[i].size(),
                               TFileLines::kMaxLineLength));
    return true;
}

// Returns true when the line is a usable image record. extended carries the address offset from
// record to record, so a caller passes one file's lines in order with one variable. The window
// runs from windowBase for windowSize bytes.
bool TDataFileCheck::ImageRecord(const std::string& path, size_t index, std::string_view line,
                                 bool flash, uint64_t& extended, uint32_t windowBase,
                                 uint32_t windowSize) {
    const size_t number = index + 1;
    if (line.size() > TFileLines::kMaxLineLength)
        return false;  // reported as too long
    if (line.empty()) {
        LineFinding(TSeverity::Error, path, number, "empty",
                    "empty line: the device answers nothing to it, and the transfer waits here");
        return false;
    }
    if (!IsValidRecord(line)) {
        LineFinding(TSeverity::Error, path, number, "record",
                    RecordProblem(line) + ": " + kRefusedForEver);
        return false;
    }
    HexRecord rec;
    DecodeRecord(line, rec);
    const bool addressRecord = rec.Type == kRecExtSegment || rec.Type == kRecExtLinear;
    // Types above 5 are not image records.
    if (rec.Type > kRecStartLinear) {
        LineFinding(TSeverity::Error, path, number, "type",
                    Format("record type %02X is no image record: the boot monitor takes it for a "
                           "command",
                           unsigned{rec.Type}));
        return false;
    }
    // RAM images (flash false) may not hold start-address records. Flash images may, and
    // FlashImage leaves those out of the checksum.
    if (!flash && (rec.Type == kRecStartSegment || rec.Type == kRecStartLinear)) {
        LineFinding(TSeverity::Error, path, number, "type",
                    "a start-address record: the program's image checksum refuses the image, "
                    "and the upload ends with \"Checksum error\"");
        return false;
    }
    if (addressRecord && rec.Count != 2) {
        LineFinding(TSeverity::Error, path, number, "address",
                    std::string("an address record needs two data bytes: ") + kRefusedForEver);
        return false;
    }
    // A segment record with 0x1000 gives 0x10000, and a linear record with 0x0002 gives 0x20000.
    if (rec.Type == kRecExtSegment)
        extended = uint64_t{ReadBE16(rec.Data, 0)} * 16;
    else if (rec.Type == kRecExtLinear)
        extended = uint64_t{ReadBE16(rec.Data, 0)} << 16;
    // Only data records with bytes are checked against the window; end records and empty data
    // records pass.
    if (rec.Type != kRecData || rec.Count == 0)
        return true;
    const uint64_t first = extended + rec.Address;
    const uint64_t last = first + rec.Count - 1;
    // 64-bit sums keep base + size from wrapping. For example, with base 0 and size 0x10000,
    // offset 0x10000 and address 0 give a first byte at 0x10000, outside the flash.
    if (first >= windowBase && last < uint64_t{windowBase} + windowSize)
        return true;
    const std::string where =
        Format("data at %08llX to %08llX lie outside the %s (%08X to %08llX)",
               static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
               flash ? "device's flash" : "RAM window", windowBase,
               static_cast<unsigned long long>(uint64_t{windowBase} + windowSize - 1));
    LineFinding(TSeverity::Error, path, number, "outside",
                where + (flash ? std::string(": ") + kRefusedForEver
                               : std::string(": the upload ends with \"Checksum error\"")));
    return false;
}

// Returns the image checksum, or nothing when the file fails. The result, failures included, is
// cached per path, so a later call returns it without new findings.
std::optional<uint16_t> TDataFileCheck::FlashImage(const std::string& path) {
    const auto known = flashImages_.find(path);
    if (known != flashImages_.end())
        return known->second;
    // The entry is created empty first, so each early return leaves a cached failure.
    std::optional<uint16_t>& result = flashImages_[path];
    TFileLines lines;
    if (!Load(path, lines)) {
        findings_.Error(path, 0, "cannot be read");
        return result;
    }
    if (lines.empty()) {
        findings_.Error(path, 0,
                        Format("File %s is empty ! (the instruction ends its section there)",
                               findings_.Display(path).c_str()));
        return result;
    }
    bool ok = true;
    size_t end = 0;
    uint64_t extended = 0;
    std::vector<std::string> records;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (end && i == end)
            findings_.Warning(path, i + 1,
                              Format("lines after the end-of-file record (line %zu) are sent all "
                                     "the same",
                                     end));
        // After a failed line the loop goes on to report the file's other lines, but the cleared
        // ok stops the checksum.
        if (!ImageRecord(path, i, line, true, extended, flash_.Base, flash_.Size)) {
            ok = false;
            continue;
        }
        const std::string text = Trim(line);
        // ImageRecord has accepted the record, so characters 7 and 8 of the trimmed line are its
        // type.
        const uint8_t type = static_cast<uint8_t>(HexToInt(text.substr(7, 2)));
        if (type == kRecEndOfFile && !end)
            end = i + 1;
        // The device ignores start addresses; the codec's image checksum would refuse them.
        if (type != kRecStartSegment && type != kRecStartLinear)
            records.push_back(text);
    }
    if (!end)
        findings_.Warning(path, lines.size(), "no end-of-file record (:00000001FF)");
    Summarise(path);
    // The checksum is computed from the kept records only when every line passed.
    if (ok)
        result = ImageChecksum(records, flash_.Size, flash_.Base, flash_.Size);
    return result;
}

void TDataFileCheck::RamImage(const std::string& path, uint32_t ramBase) {
    // The ram prefix keeps this key apart from the same path checked as a mini boot or JTAG file.
    // A second call for the path does nothing.
    if (!checked_.emplace("ram\n" + path, true).second)
        return;
    TFileLines lines;
    if (!Load(path, lines)) {
        findings_.Error(path, 0, "cannot be read");
        return;
    }
    if (lines.empty()) {
        findings_.Error(path, 0,
                        Format("File %s is empty ! (the instruction ends its section there)",
                               findings_.Display(path).c_str()));
        return;
    }
    size_t end = 0;
    uint64_t extended = 0;
    // No checksum is computed here; the lines are only checked against the 32768-byte window from
    // ramBase.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!ImageRecord(path, i, lines[i], false, extended, ramBase, kRamWindow))
            continue;
        const std::string text = Trim(lines[i]);
        if (!end && HexToInt(text.substr(7, 2)) == kRecEndOfFile)
            end = i + 1;
    }
    if (!end)
        findings_.Warning(path, lines.size(), "no end-of-file record (:00000001FF)");
    Summarise(path);
}

void TDataFileCheck::MiniBoot(const std::string& path) {
    if (!checked_.emplace("mini\n" + path, true).second)
        return;
    TFileLines lines;
    if (!Load(path, lines)) {
        findings_.Error(path, 0, "cannot be read");
        return;
    }
    // last holds the kind of the latest line that counted, to catch a file that ends on an
    // unchecked block.
    enum class TKind { None, Data, Checksum, Command };
    TKind last = TKind::None;
    bool started = false;  // a line with a blank came before: a block can be found again
    size_t dataLines = 0, lastData = 0;
    uint64_t sum = 0;
    bool decodable = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t number = i + 1;
        if (line.empty() || line.size() > TFileLines::kMaxLineLength)
            continue;
        // A line with no blank, or one that starts with a blank, is data; a line such as 'K 1234'
        // is a sum; any other line with a blank is a command.
        const size_t blank = line.find(' ');
        // As the mini boot player classifies lines.
        if (blank == std::string_view::npos || blank == 0) {
            if (!started)
                LineFinding(TSeverity::Error, path, number, "orphan",
                            "data line before any command line: a \"RESEND\" of its block finds "
                            "no start, and the run fails with \"Invalid boot file ... !\"");
            // A line that does not decode stops the sum check for its block, so no wrong sum is
            // reported.
            const auto lineSum = UudecodedSum(line);
            if (lineSum)
                sum += *lineSum;
            else
                decodable = false;
            ++dataLines;
            lastData = number;
            last = TKind::Data;
        } else if (line[0] == 'K') {
            started = true;
            const std::string digits = Trim(line.substr(2));
            // At most 12 digits, so std::stoull cannot overflow.
            const bool decimal = !digits.empty() && digits.size() <= 12 &&
                                 std::all_of(digits.begin(), digits.end(),
                                             [](char c) { return c >= '0' && c <= '9'; });
            if (!decimal)
                LineFinding(TSeverity::Warning, path, number, "sum",
                            "the boot loader expects the block's byte sum in decimal here");
            else if (dataLines == 0)
                LineFinding(TSeverity::Warning, path, number, "sum",
                            "checksum line with no data lines before it");
            else if (decodable && std::stoull(digits) != sum)
                LineFinding(TSeverity::Error, path, number, "sum",
                            Format("the block's bytes sum to %llu, the line says %s: the boot "
                                   "loader answers \"RESEND\" every time and the run never ends",
                                   static_cast<unsigned long long>(sum), digits.c_str()));
            // A sum line closes the block, so the next data lines start a new sum.
            dataLines = 0;
            sum = 0;
            decodable = true;
            last = TKind::Checksum;
        } else {
            started = true;
            // Data followed by a command line with no sum in between is reported at the block's
            // last data line.
            if (dataLines > 0)
                LineFinding(TSeverity::Error, path, lastData, "unchecked",
                            "a data block without its checksum line: the boot loader never "
                            "confirms it");
            dataLines = 0;
            sum = 0;
            decodable = true;
            last = TKind::Command;
        }
    }
    // None means no line counted, which includes a file of only empty or overlong lines.
    if (last == TKind::None)
        findings_.Warning(path, 0, "empty: Lm sends nothing");
    else if (last == TKind::Data)
        LineFinding(TSeverity::Error, path, lastData, "unchecked",
                    "the file ends on a data block without its checksum line: the boot loader "
                    "never confirms it");
    Summarise(path);
}

// Returns whether the three files load with matching line counts. Missing files are checked before
// the cache is consulted, so they are reported on every call, at the script line and with the
// instruction text.
bool TDataFileCheck::Jtag(const std::string& path, const std::string& scriptFile, size_t line,
                          const std::string& instruction) {
    const std::string tdoPath = CompanionPath(path, ".tdo");
    const std::string maskPath = CompanionPath(path, ".mask");
    std::string missing;
    for (const std::string& file : {path, tdoPath, maskPath})
        if (!FileExists(file))
            missing += (missing.empty() ? "" : ", ") + findings_.Display(ResolvePath(file));
    if (!missing.empty()) {
        findings_.Error(scriptFile, line,
                        Format("Error loading SVF files. (%s not found; %s)", missing.c_str(),
                               instruction.c_str()));
        return false;
    }
    const std::string jtg = ResolvePath(path), tdo = ResolvePath(tdoPath),
                      mask = ResolvePath(maskPath);
    // Files that were found are keyed by the resolved command file, and a repeated call returns
    // the stored result without new findings.
    const auto known = checked_.find("jtag\n" + jtg);
    if (known != checked_.end())
        return known->second;
    // Every path below fills in this reference, so the cache records failures too.
    bool& loadable = checked_["jtag\n" + jtg];
    TFileLines commands, tdos, masks;
    if (!Load(jtg, commands) || !Load(tdo, tdos) || !Load(mask, masks)) {
        findings_.Error(
            scriptFile, line,
            Format("Error loading SVF files. (cannot be read; %s)", instruction.c_str()));
        return loadable = false;
    }
    loadable = true;
    for (const auto& [companion, companionLines] :
         {std::pair<const std::string&, const TFileLines&>{tdo, tdos}, {mask, masks}}) {
        if (companionLines.size() == commands.size())
            continue;
        findings_.Error(companion, std::max<size_t>(companionLines.size(), 1),
                        Format("%s has %zu lines, %s has %zu: the run fails with \"Error loading "
                               "SVF files.\"",
                               findings_.Display(companion).c_str(), companionLines.size(),
                               findings_.Display(jtg).c_str(), commands.size()));
        loadable = false;
    }
    if (!loadable)
        return false;
    // An empty command file is warned about but still counts as loadable.
    if (commands.empty())
        findings_.Warning(jtg, 0, "the command file is empty: Tj does nothing");
    for (size_t i = 0; i < commands.size(); ++i) {
        const size_t number = i + 1;
        if (commands[i].size() > TFileLines::kMaxLineLength)
            continue;
        HexRecord rec;
        if (!DecodeRecord(commands[i], rec)) {
            LineFinding(TSeverity::Error, jtg, number, "record",
                        RecordProblem(commands[i]) +
                            ": the run sends it, then the instruction fails with \"Commande "
                            "JTAG invalide\"");
            continue;
        }
        // The line counts were matched above, so index i exists in both companions.
        const std::string_view maskLine = masks[i], tdoLine = tdos[i];
        // Without the capture bit nothing is compared, so a mask there has no effect. With the
        // bit, an empty mask leaves nothing to check.
        if (!(rec.Type & kCapture)) {
            if (!maskLine.empty())
                LineFinding(TSeverity::Warning, mask, number, "nocapture",
                            "a mask on a line that captures nothing: it is never compared");
            continue;
        }
        if (maskLine.empty())
            continue;
        if (!std::all_of(maskLine.begin(), maskLine.end(), IsUpperHex))
            LineFinding(TSeverity::Warning, mask, number, "digits",
                        "the mask holds characters other than upper-case hexadecimal digits, "
                        "which mask as 0");
        if (!std::all_of(tdoLine.begin(), tdoLine.end(), IsUpperHex))
            LineFinding(TSeverity::Warning, tdo, number, "digits",
                        "the expected data hold characters other than upper-case hexadecimal "
                        "digits, which the device's data never match");
        // For example, a capture of 4 bytes needs 8 mask digits. The mask is compared with the
        // count only when the expected data and the mask agree in length.
        if (tdoLine.size() != maskLine.size())
            LineFinding(TSeverity::Warning, tdo, number, "length",
                        Format("the expected data have %zu digits, the mask %zu: the expected "
                               "data are compared unmasked",
                               tdoLine.size(), maskLine.size()));
        else if (rec.Count && maskLine.size() != 2u * rec.Count)
            LineFinding(TSeverity::Warning, mask, number, "length",
                        Format("the mask has %zu digits, the line captures %u bytes (%u "
                               "digits): the captured data are compared unmasked",
                               maskLine.size(), unsigned{rec.Count}, 2u * rec.Count));
    }
    // Line findings were keyed by all three files, so each one is summed up.
    Summarise(jtg);
    Summarise(tdo);
    Summarise(mask);
    return true;
}
