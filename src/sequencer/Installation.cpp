/*
 * Loads an installation in a fixed order: product description, device list, revision list,
 * settings, RAM map. Each failing step sets FinalMessage and returns false. The settings step
 * never fails: an unreadable file or bad values fall back to defaults and are reported through
 * OnStatusLine. WriteSettingsTo merges the communication settings into an existing file before
 * replacing it. ParseProductVersion and IsValidIPv4 check the text of versions and addresses.
 */
#include "sequencer/Installation.h"

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/IPv4Address.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "script/CryptedStringList.h"

namespace {

const char kInfo[] = "INFO";
const char kConfig[] = "Config";
const char kCorruptSettings[] = "Corrupt configuration detected. Using default settings.";

// A part of a version: decimal digits only, so that "0x10" or "$1F" are not taken for numbers
// a user would read differently.
std::optional<int64_t> DecimalPart(const std::string& text) {
    // More than nine digits is rejected before parsing; range checks follow in
    // ParseProductVersion.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Only digits reach ParseInteger, so there is never a sign or a prefix.
    return ParseInteger(text);
}

}  // namespace

std::string TInstallation::ProductFilePath() const {
    return JoinPath(InstallDir, "Product.ini");
}
std::string TInstallation::RamMapFilePath() const {
    return JoinPath(InstallDir, "RamMapping.ini");
}
std::string TInstallation::DefaultSettingsPath() const {
    return JoinPath(InstallDir, "Updater.ini");
}

bool TInstallation::LoadInstallation() {
    // Cleared first, so a load that succeeds leaves it empty.
    FinalMessage.clear();
    const std::string productFile = ProductFilePath();
    if (!FileExists(productFile)) {
        FinalMessage = "Invalid installation.\r\nPlease reinstall the software and try again.";
        return false;
    }
    IniFile product;
    std::string error;
    if (!product.LoadFromFile(productFile, &error)) {
        FinalMessage = Format("Cannot read \"%s\": %s", productFile.c_str(), error.c_str());
        return false;
    }
    // Every file name from the product description is taken relative to the installation folder.
    const std::string folder = JoinPath(InstallDir, "");
    CompanyName = product.ReadString(kInfo, "CompanyName", "");
    ProductName = product.ReadString(kInfo, "ProductName", "");
    // Only the exact text "TRUE" marks a beta below; any other value is a release.
    Beta = product.ReadString(kInfo, "Beta", "FALSE");
    MainScriptPath = folder + product.ReadString(kInfo, "MainScript", "script.ini");
    DevFilePath = folder + product.ReadString(kInfo, "DevFile", "Dev.lst");
    RevFilePath = folder + product.ReadString(kInfo, "RevFile", "Rev.lst");
    ReadIDScriptPath = folder + product.ReadString(kInfo, "ReadIDScript", "ReadID.ini");
    try {
        // The default "0.00" parses to 0.
        ProductVersion =
            ParseProductVersion(product.ReadString(kInfo, "Version", "0.00"), Beta == "TRUE");
    } catch (const EConvertError& e) {
        FinalMessage = e.what();
        return false;
    }

    // The list's own reason stays in Machines.LastError(); FinalMessage gets only a general one.
    if (!Machines.LoadFromFile(DevFilePath, kListKey)) {
        FinalMessage = "Incorrect device list file.";
        return false;
    }

    // An installation without components has no revision list; one that has a damaged list
    // must not start with half of its components missing.
    RevFile = std::make_unique<TCryptedIniFile>(ResolvePath(RevFilePath), kListKey);
    // Without the file, RevFile still exists but is never reloaded, so its list stays empty.
    if (FileExists(RevFilePath)) {
        try {
            RevFile->Reload();
        } catch (const EConvertError&) {
            // Its last line is no checksum: the file is no list. Those bytes are no message.
            FinalMessage = Format("File '%s' is corrupt", RevFile->FileName().c_str());
            return false;
        } catch (const std::exception& e) {
            FinalMessage = e.what();
            return false;
        }
    }

    const bool read = ReadSettings();
    // When ReadSettings returns false, all settings become defaults; otherwise each value is
    // checked on its own. Neither case stops the load.
    ValidateSettings(!read);

    try {
        ReadRamMap();
    } catch (const EConvertError& e) {
        FinalMessage = e.what();
        return false;
    }
    return true;
}

bool TInstallation::ReadSettings() {
    if (ConfigFile.empty()) {
        // ConfigFile keeps the default path even when that file is missing, so it names the file
        // later reads and writes use.
        ConfigFile = DefaultSettingsPath();
        if (!FileExists(ConfigFile)) {
            UseDefaultSettings();
            return true;
        }
    } else if (!FileExists(ConfigFile)) {
        // An explicitly named file that is missing returns false and leads to defaults with the
        // status line, unlike a missing default file.
        return false;
    }
    IniFile ini;
    if (!ini.LoadFromFile(ConfigFile))
        return false;
    COMPort = ini.ReadString(kConfig, "COMPort", kDefaultCOMPort);
    // Keeps only the low eight bits: 257 reads as 1.
    ConType = static_cast<uint8_t>(ini.ReadInteger(kConfig, "ConType", kDefaultConType));
    RemoteIP = ini.ReadString(kConfig, "RemoteIP", kDefaultRemoteIP);
    RemotePort = ini.ReadInteger(kConfig, "RemotePort", kDefaultPort);
    LocalPort = ini.ReadInteger(kConfig, "LocalPort", kDefaultPort);
    ReplyTimeout = ini.ReadInteger(kConfig, "ReplyTimeout", kDefaultReplyTimeout);
    return true;
}

void TInstallation::UseDefaultSettings() {
    COMPort = kDefaultCOMPort;
    ConType = kDefaultConType;
    RemoteIP = kDefaultRemoteIP;
    RemotePort = LocalPort = kDefaultPort;
    ReplyTimeout = kDefaultReplyTimeout;
}

bool TInstallation::ValidateSettings(bool useDefaults) {
    bool corrected = false;
    if (useDefaults) {
        UseDefaultSettings();
        corrected = true;
    } else {
        // Prefix check, case-sensitive: "COM3" and plain "COM" pass, while "com3" and "CO" are
        // replaced.
        if (COMPort.compare(0, 3, "COM") != 0) {
            COMPort = kDefaultCOMPort;
            corrected = true;
        }
        if (!IsValidIPv4(RemoteIP)) {
            RemoteIP = kDefaultRemoteIP;
            corrected = true;
        }
        if (RemotePort < 0 || RemotePort > 65535) {
            RemotePort = kDefaultPort;
            corrected = true;
        }
        if (LocalPort < 0 || LocalPort > 65535) {
            LocalPort = kDefaultPort;
            corrected = true;
        }
        // 0 passes, meaning wait for ever; the largest accepted value is 86400 seconds.
        if (ReplyTimeout < 0 || ReplyTimeout > kMaxReplyTimeout) {
            ReplyTimeout = kDefaultReplyTimeout;
            corrected = true;
        }
    }
    // The status line is sent once, however many values were corrected.
    if (corrected && OnStatusLine)
        OnStatusLine(kCorruptSettings);
    return !corrected;
}

bool TInstallation::WriteSettings(std::string* error) {
    return WriteSettingsTo(DefaultSettingsPath(), error);
}

bool TInstallation::WriteSettingsTo(const std::string& path, std::string* error,
                                    bool withReplyTimeout) const {
    IniFile ini;
    std::string reason;
    // Keep whatever else the file holds; a file that exists but cannot be read is not replaced.
    if (FileExists(path) && !ini.LoadFromFile(path, &reason)) {
        if (error)
            *error = Format("Cannot read \"%s\": %s", path.c_str(), reason.c_str());
        return false;
    }
    ini.WriteString(kConfig, "COMPort", COMPort);
    ini.WriteInteger(kConfig, "ConType", ConType);
    ini.WriteString(kConfig, "RemoteIP", RemoteIP);
    ini.WriteInteger(kConfig, "RemotePort", RemotePort);
    ini.WriteInteger(kConfig, "LocalPort", LocalPort);
    // WriteSettings passes false, so the file's own ReplyTimeout line, loaded above, is written
    // back unchanged.
    if (withReplyTimeout)
        ini.WriteInteger(kConfig, "ReplyTimeout", ReplyTimeout);
    if (!WriteFileAtomically(path, ini.Text(), &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    return true;
}

void TInstallation::ReadRamMap() {
    // Reset first, so keys absent from the file, or a missing file, leave the defaults.
    RamMap = kDefaultRamMap;
    const std::string path = RamMapFilePath();
    if (!FileExists(path))
        return;
    IniFile ini(ResolvePath(path));
    for (size_t i = 0; i < kRamMapSize; ++i) {
        if (!ini.ValueExists(kInfo, kRamMapKeys[i]))
            continue;
        const std::string value = ini.ReadString(kInfo, kRamMapKeys[i], "");
        try {
            // A negative integer wraps modulo 2^32 in this cast: -1 becomes 4294967295.
            RamMap[i] = static_cast<uint32_t>(StrToInt(value));
        } catch (const EConvertError& e) {
            // Rethrown with the key and path; entries already assigned before the bad one keep
            // their new values.
            throw EConvertError(
                Format("%s (%s in \"%s\")", e.what(), kRamMapKeys[i], path.c_str()));
        }
    }
}

bool IsValidIPv4(const std::string& text, std::array<uint8_t, 4>* parts) {
    const auto values = ParseIPv4(text);
    // parts is written only for valid text.
    if (values && parts)
        *parts = *values;
    return values.has_value();
}

uint16_t ParseProductVersion(const std::string& version, bool beta) {
    // Only the first point splits: "1.2.3" gives the minor "2.3", which fails the digit check.
    // Without a point the minor is absent and the call throws.
    const size_t point = version.find('.');
    const auto major = DecimalPart(version.substr(0, point));
    const auto minor =
        point == std::string::npos ? std::nullopt : DecimalPart(version.substr(point + 1));
    if (!major || !minor || *major > 255 || *minor > 255)
        throw EConvertError(
            Format("'%s' is not a valid product version (two numbers 0 to 255, such as 1.10)",
                   version.c_str()));
    if (beta && *major >= 128)
        throw EConvertError(
            Format("'%s' is not a valid beta version (the major number must be below 128)",
                   version.c_str()));
    // "1.10" gives 1*256+10 = 266 (0x010A), and 0x810A as a beta. A major below 128 keeps bit 15
    // free: the most is 127*256+255 = 32767.
    return static_cast<uint16_t>(*major * 256 + *minor + (beta ? 0x8000 : 0));
}
