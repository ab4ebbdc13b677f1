/*
 * Checks an installation folder the way the program would take it before a run. Run stops with
 * fatal_ when the folder or Product.ini is missing or unreadable; otherwise it loads the
 * installation through installation_ and checks the product file, device list, revision list,
 * default settings, RAM map and folder names, reporting each problem to the shared TFindings with
 * the line found by KeyLine. The order matters: CheckProduct sets revFile_ that CheckRevisionList
 * reads, and CheckDeviceList fills types_ that FindFolders compares "Dev" folders against. The
 * device types, groups, components and revision numbers found stay on the object.
 */
#include "InstallationCheck.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "script/CryptedIniFile.h"
#include "script/CryptedStringList.h"
#include "script/MachineList.h"

namespace {

const char kInfo[] = "INFO";
const char kConfig[] = "Config";
const char kCorruptSettings[] = "Corrupt configuration detected. Using default settings.";
// Ends each finding below that reports the program refusing to start.
const char kNoStart[] = "the program does not start (exit code 2)";

// The [INFO] keys the program reads; any other key gets an "unknown key" warning.
const std::vector<std::string> kProductKeys = {"CompanyName", "ProductName", "Version",
                                               "Beta",        "MainScript",  "DevFile",
                                               "RevFile",     "ReadIDScript"};
const std::vector<std::string> kSettingsKeys = {"COMPort",    "ConType",   "RemoteIP",
                                                "RemotePort", "LocalPort", "ReplyTimeout"};

bool Known(const std::vector<std::string>& keys, const std::string& name) {
    return std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return SameText(k, name); });
}

bool HasSeparator(const std::string& path) {
    return path.find_first_of("/\\") != std::string::npos;
}

// "Rev3" gives 3, "rev12" 12; nothing for anything else ("Rev", "Rev3a", "Rev-1").
std::optional<int64_t> FolderNumber(const std::string& name, const char* prefix) {
    // A name must be longer than the prefix and carry at most nine characters after it, so stoll
    // never meets more than 999999999; "Rev03" still gives 3 here and FindFolders reports the
    // leading zero.
    const size_t n = std::char_traits<char>::length(prefix);
    if (name.size() <= n || name.size() > n + 9 || !SameText(name.substr(0, n), prefix))
        return std::nullopt;
    const std::string digits = name.substr(n);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(digits);
}

}  // namespace

TInstallationCheck::TInstallationCheck(std::string installDir, TFindings& findings)
    : installDir_(std::move(installDir)), findings_(findings) {}

// The first line of the section whose name matches key, or 0 when there is none, which findings
// show as the file as a whole.
size_t TInstallationCheck::KeyLine(const IniFile& ini, const std::string& section,
                                   const std::string& key) {
    for (const auto& line : ini.SectionLines(section))
        if (SameText(line.Name, key))
            return line.Line;
    return 0;
}

bool TInstallationCheck::Run() {
    // False only for these fatal cases; a run that reaches the checks returns true whatever it
    // found.
    if (!DirectoryExists(installDir_)) {
        fatal_ = Format("%s is not a folder", installDir_.c_str());
        return false;
    }
    installation_.InstallDir = installDir_;
    productFile_ = installation_.ProductFilePath();
    if (!FileExists(productFile_)) {
        fatal_ =
            "Invalid installation. Please reinstall the software and try again. (no "
            "Product.ini in " +
            installDir_ + ")";
        return false;
    }
    productFile_ = ResolvePath(productFile_);
    IniFile product;
    std::string error;
    if (!product.LoadFromFile(productFile_, &error)) {
        fatal_ = Format("Cannot read \"%s\": %s", productFile_.c_str(), error.c_str());
        return false;
    }
    // Counted before the checks so the end of Run can tell whether they reported anything.
    const size_t errorsBefore = findings_.Errors();
    // Its result is used only at the end; CheckProduct and the list checks read installation_'s
    // paths after this call.
    const bool loaded = installation_.LoadInstallation();
    CheckProduct(product);
    CheckDeviceList();
    CheckRevisionList();
    CheckSettings();
    CheckRamMap();
    FindFolders();
    // Whatever else makes the program refuse the installation is never reported as clean.
    if (!loaded && findings_.Errors() == errorsBefore)
        findings_.Error(productFile_, 0,
                        Trim(installation_.FinalMessage) + ": " + std::string(kNoStart));
    return true;
}

void TInstallationCheck::CheckProduct(const IniFile& product) {
    // A missing [INFO] is only a warning, since every key has a default.
    if (!product.SectionExists(kInfo))
        findings_.Warning(productFile_, 0, "no section [INFO]: every value takes its default");
    for (const auto& line : product.SectionLines(kInfo)) {
        // Lines without a name are skipped.
        if (!line.Name.empty() && !Known(kProductKeys, line.Name))
            findings_.Warning(productFile_, line.Line,
                              Format("unknown key '%s': the program reads only CompanyName, "
                                     "ProductName, Version, Beta, MainScript, DevFile, RevFile "
                                     "and ReadIDScript",
                                     line.Name.c_str()));
    }
    const std::string beta = product.ReadString(kInfo, "Beta", "FALSE");
    // The test is exact, so "true" draws a warning and does not mark a beta.
    if (beta != "TRUE" && beta != "FALSE")
        findings_.Warning(productFile_, KeyLine(product, kInfo, "Beta"),
                          Format("Beta '%s' is neither TRUE nor FALSE: only exactly TRUE marks "
                                 "a beta version",
                                 beta.c_str()));
    try {
        // Only whether the version parses matters; a bad one is an error at its key's line, or at
        // 0 when the key is absent.
        ParseProductVersion(product.ReadString(kInfo, "Version", "0.00"), beta == "TRUE");
    } catch (const EConvertError& e) {
        findings_.Error(productFile_, KeyLine(product, kInfo, "Version"),
                        std::string(e.what()) + ": " + kNoStart);
    }
    const std::string mainScript = product.ReadString(kInfo, "MainScript", "script.ini");
    mainScriptLine_ = KeyLine(product, kInfo, "MainScript");
    // Only the file name is joined to the installation folder, so MainScript "sub\script.ini" is
    // looked for as "script.ini", which the warning below reports.
    mainScript_ = JoinPath(installDir_, ExtractFileName(installation_.MainScriptPath));
    if (HasSeparator(mainScript))
        findings_.Warning(productFile_, mainScriptLine_,
                          Format("MainScript names '%s', but a run looks for '%s' in the "
                                 "installation folder",
                                 mainScript.c_str(), ExtractFileName(mainScript).c_str()));
    readIDLine_ = KeyLine(product, kInfo, "ReadIDScript");
    // Set whenever the key's line exists, whatever value it holds.
    readIDNamed_ = readIDLine_ > 0;
    revFile_ = installation_.RevFilePath;
    // Warns only when RevFile is named; a missing list that is not named is skipped here and in
    // CheckRevisionList.
    if (KeyLine(product, kInfo, "RevFile") > 0 && !FileExists(revFile_))
        findings_.Warning(productFile_, KeyLine(product, kInfo, "RevFile"),
                          Format("RevFile names '%s', which does not exist: the component list "
                                 "stays empty",
                                 product.ReadString(kInfo, "RevFile", "").c_str()));
}

bool TInstallationCheck::LoadList(const std::string& file, const char* prefix,
                                  TCryptedStringList& list) {
    const std::string shown = findings_.Display(file);
    try {
        list.LoadFromFile(file, kListKey);
        return true;
    } catch (const EConvertError&) {
        // Reported at the count of lines the list holds when the load throws; other failures go to
        // the line after them.
        findings_.Error(file, list.Lines.size(),
                        Format("%sFile '%s' is corrupt (its last line is no checksum); %s", prefix,
                               shown.c_str(), kNoStart));
    } catch (const std::exception&) {
        findings_.Error(file, list.Lines.size() + 1,
                        Format("%sFile '%s' is corrupt; %s", prefix, shown.c_str(), kNoStart));
    }
    return false;
}

void TInstallationCheck::CheckDeviceList() {
    const std::string path = installation_.DevFilePath;
    if (!FileExists(path)) {
        findings_.Error(
            path, 0, Format("Incorrect device list file.: the file does not exist; %s", kNoStart));
        return;
    }
    const std::string file = ResolvePath(path);
    TCryptedStringList list;
    if (!LoadList(file, "Incorrect device list file.: ", list))
        return;
    std::vector<uint16_t> parsed;
    for (size_t i = 0; i < list.Lines.size(); ++i) {
        const std::string& line = list.Lines[i];
        const std::vector<std::string> fields = Split(line, ',');
        // "5,Pump" has two fields, so it is an error and the line is skipped.
        if (fields.size() < 3) {
            findings_.Error(file, i + 1,
                            Format("Incorrect device list file.: '%s' has fewer than three "
                                   "fields (type,text,name); %s",
                                   line.c_str(), kNoStart));
            continue;
        }
        const int32_t type = StrToIntDef(fields[0], -1);
        // The type field must pass both StrToIntDef and ParseInteger and lie within 0 to 65535;
        // "70000" is rejected here.
        if (type < 0 || type > 0xFFFF || !ParseInteger(fields[0])) {
            findings_.Error(file, i + 1,
                            Format("Incorrect device list file.: '%s' is not a device type (0 to "
                                   "65535); %s",
                                   fields[0].c_str(), kNoStart));
            continue;
        }
        const auto type16 = static_cast<uint16_t>(type);
        // A repeated type warns once per repeat and is kept only once in parsed.
        if (std::find(parsed.begin(), parsed.end(), type16) != parsed.end())
            findings_.Warning(file, i + 1,
                              Format("device type %d is listed again: the first entry's name is "
                                     "the one shown",
                                     type));
        else
            parsed.push_back(type16);
        if (Trim(fields[2]).empty())
            findings_.Warning(file, i + 1, Format("device type %d has no display name", type));
    }
    // Reached only after the list loaded, so types_ holds every distinct valid type in file order.
    types_ = parsed;
    if (types_.empty())
        findings_.Warning(file, 0, "the device list names no device type: every device is refused");
}

void TInstallationCheck::CheckRevisionList() {
    if (!FileExists(revFile_))
        return;
    const std::string file = ResolvePath(revFile_);
    TCryptedStringList list;
    if (!LoadList(file, "", list))
        return;
    IniFile rev;
    // The decrypted lines are read as an INI file, one section per revision.
    rev.SetLines(list.Lines);
    for (const auto& section : rev.ReadSections()) {
        // Repeats are judged per section, while groups_ and components_ gather names across all
        // sections without repeats.
        std::vector<std::string> groupsHere;
        for (const auto& line : rev.SectionLines(section)) {
            if (line.Name.empty())
                continue;
            const bool repeated =
                std::any_of(groupsHere.begin(), groupsHere.end(),
                            [&](const auto& g) { return SameText(g, line.Name); });
            if (repeated) {
                findings_.Warning(file, line.Line,
                                  Format("group '%s' appears again in [%s]: only its first "
                                         "line's components are listed",
                                         line.Name.c_str(), section.c_str()));
                continue;
            }
            groupsHere.push_back(line.Name);
            if (std::none_of(groups_.begin(), groups_.end(),
                             [&](const auto& g) { return SameText(g, line.Name); }))
                groups_.push_back(line.Name);
            if (line.Value.empty())
                continue;
            // For "A, B" the items are "A" and " B"; " B" draws the edge warning but is still
            // recorded as written.
            for (const std::string& item : Split(line.Value, ',')) {
                if (Trim(item).empty()) {
                    findings_.Warning(
                        file, line.Line,
                        Format("group '%s' holds an empty component name", line.Name.c_str()));
                    continue;
                }
                if (Trim(item) != item)
                    findings_.Warning(file, line.Line,
                                      Format("component '%s' has a blank at its edge: no "
                                             "section of that name can be called",
                                             item.c_str()));
                const bool known =
                    std::any_of(components_.begin(), components_.end(),
                                [&](const auto& c) { return SameText(c.Name, item); });
                // Only a component's first appearance in any group is kept, with that group and
                // line.
                if (!known)
                    components_.push_back({item, line.Name, line.Line});
            }
        }
    }
}

void TInstallationCheck::CheckSettings() {
    const std::string path = installation_.DefaultSettingsPath();
    if (!FileExists(path))
        return;
    const std::string file = ResolvePath(path);
    IniFile ini(file);
    std::set<std::string> seen;
    for (const auto& line : ini.SectionLines(kConfig)) {
        // Only the first line of each key counts, compared by its lower-case ASCII name.
        if (line.Name.empty() || !seen.insert(LowerAscii(line.Name)).second)
            continue;
        const std::string& value = line.Value;
        const auto number = ParseInteger(value);
        // Warnings for values the program replaces carry its own corrupt-settings message.
        const auto corrected = [&](const std::string& what) {
            findings_.Warning(file, line.Line, Format("%s (%s)", what.c_str(), kCorruptSettings));
        };
        if (!Known(kSettingsKeys, line.Name)) {
            findings_.Warning(
                file, line.Line,
                Format("unknown key '%s': the program does not read it", line.Name.c_str()));
        } else if (SameText(line.Name, "COMPort")) {
            // The test is case-sensitive: "com3" draws the warning.
            if (value.compare(0, 3, "COM") != 0)
                corrected(Format("COMPort '%s' does not begin with COM: the program uses COM1",
                                 value.c_str()));
        } else if (SameText(line.Name, "ConType")) {
            // A non-integer and an integer outside 1 to 3 get different messages: the first is
            // read as 1, the second names no link.
            if (!number)
                findings_.Warning(file, line.Line,
                                  Format("ConType '%s' is not an integer: the program reads 1 "
                                         "(RS232)",
                                         value.c_str()));
            else if (*number < 1 || *number > 3)
                findings_.Warning(file, line.Line,
                                  Format("ConType %s is no link (1 RS232, 2 UDP, 3 TCP): a run "
                                         "cannot open it",
                                         value.c_str()));
        } else if (SameText(line.Name, "RemoteIP")) {
            if (!IsValidIPv4(value))
                corrected(
                    Format("RemoteIP '%s' is not a dotted IPv4 address: the program uses "
                           "192.168.0.10",
                           value.c_str()));
        } else if (SameText(line.Name, "ReplyTimeout")) {
            // Outside 32-bit range counts as not an integer; within it, a value outside 0 to
            // kMaxReplyTimeout is replaced.
            if (!number || *number < INT32_MIN || *number > INT32_MAX)
                findings_.Warning(file, line.Line,
                                  Format("ReplyTimeout '%s' is not an integer: the program reads "
                                         "%d",
                                         value.c_str(), kDefaultReplyTimeout));
            else if (*number < 0 || *number > kMaxReplyTimeout)
                corrected(Format("ReplyTimeout %s is not 0 to %d seconds: the program uses %d",
                                 value.c_str(), kMaxReplyTimeout, kDefaultReplyTimeout));
        } else if (!number || *number < INT32_MIN || *number > INT32_MAX) {
            findings_.Warning(file, line.Line,
                              Format("%s '%s' is not an integer: the program reads 10500",
                                     line.Name.c_str(), value.c_str()));
        } else if (*number < 0 || *number > 65535) {
            corrected(Format("%s %s is not a port (0 to 65535): the program uses 10500",
                             line.Name.c_str(), value.c_str()));
        }
    }
}

void TInstallationCheck::CheckRamMap() {
    const std::string path = installation_.RamMapFilePath();
    if (!FileExists(path))
        return;
    const std::string file = ResolvePath(path);
    IniFile ini(file);
    // The first line of each MAP_ key, 0 when it is absent, used to place the warnings below.
    std::array<size_t, kRamMapSize> lines{};
    for (const auto& line : ini.SectionLines(kInfo)) {
        if (line.Name.empty())
            continue;
        const auto key = std::find_if(kRamMapKeys.begin(), kRamMapKeys.end(),
                                      [&](const char* k) { return SameText(k, line.Name); });
        if (key == kRamMapKeys.end()) {
            findings_.Warning(file, line.Line,
                              Format("unknown key '%s': the program reads only the fourteen "
                                     "MAP_ keys",
                                     line.Name.c_str()));
            continue;
        }
        const size_t index = static_cast<size_t>(key - kRamMapKeys.begin());
        // A repeated key is skipped after its first line.
        if (lines[index] != 0)
            continue;
        lines[index] = line.Line;
        try {
            // Parsed only so each bad value is reported at its own line.
            StrToInt(line.Value);
        } catch (const EConvertError& e) {
            findings_.Error(file, line.Line, std::string(e.what()) + ": " + kNoStart);
        }
    }
    try {
        installation_.ReadRamMap();
    } catch (const EConvertError&) {
        // Reported above, line by line.
    }
    const TRamMap& map = installation_.RamMap;
    // The map lists each region's end before its start.
    for (size_t i = 0; i + 1 < kRamMapSize; i += 2) {
        if (map[i] < map[i + 1])
            findings_.Warning(file, lines[i] ? lines[i] : lines[i + 1],
                              Format("%s lies below %s", kRamMapKeys[i], kRamMapKeys[i + 1]));
    }
    const uint32_t base = map[13], end = map[8];
    // The end < base test comes first so the unsigned difference cannot wrap; with base 0x1000,
    // end 0x9000 gives 32768 and warns, while end 0x8FFF passes.
    if (end < base || end - base >= 32768)
        findings_.Warning(file, lines[8] ? lines[8] : lines[13],
                          "the extended boot checksum covers MAP_RAM_ITVECTORS_START to "
                          "MAP_FUNC_BOOTEXT2MINI_END, which must lie within 32768 bytes: every "
                          "Le ends with \"Checksum error\"");
}

void TInstallationCheck::FindFolders() {
    namespace fs = std::filesystem;
    std::set<int32_t> revisions;
    std::error_code ec;
    // Unreadable folders are skipped; any other error ends the walk without a finding.
    fs::recursive_directory_iterator it(installDir_, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Entries at depths 0 to 3 are visited, but a depth-3 folder's contents are not.
        if (it.depth() >= 3)
            it.disable_recursion_pending();
        if (!it->is_directory(ec))
            continue;
        const std::string name = it->path().filename().string();
        if (const auto n = FolderNumber(name, "Rev")) {
            // The number written back differs from the text after "Rev" only for leading zeros,
            // e.g. "Rev03".
            if (std::to_string(*n) != name.substr(3))
                findings_.Warning(it->path().string(), 0,
                                  Format("a run looks for Rev%lld, without leading zeros",
                                         static_cast<long long>(*n)));
            else if (*n <= 255)
                revisions.insert(static_cast<int32_t>(*n));
        } else if (const auto type = FolderNumber(name, "Dev")) {
            // A number outside 0 to 65535, such as "Dev70000", can match no listed type and so
            // always warns.
            if (std::find(types_.begin(), types_.end(), *type) == types_.end())
                findings_.Warning(it->path().string(), 0,
                                  Format("device type %lld is not in the device list: no device "
                                         "reaches this folder",
                                         static_cast<long long>(*type)));
        }
    }
    // The set gives the revisions in ascending order, each once.
    revisions_.assign(revisions.begin(), revisions.end());
}
