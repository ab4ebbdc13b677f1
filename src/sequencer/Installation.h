#pragma once
// The installation the program finds in its folder: the product description "Product.ini",
// the device and revision lists, the device's RAM map "RamMapping.ini", and the communication
// settings "Updater.ini". The sequencer holds one and answers from it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "script/CryptedIniFile.h"
#include "script/MachineList.h"
#include "sequencer/RamMap.h"

// Communication settings defaults.
inline constexpr const char* kDefaultCOMPort = "COM1";
inline constexpr uint8_t kDefaultConType = 1;  // RS232
inline constexpr const char* kDefaultRemoteIP = "192.168.0.10";
inline constexpr int32_t kDefaultPort = 10500;
// Seconds an unattended run waits for the device to send anything; 0 waits for ever.
inline constexpr int32_t kDefaultReplyTimeout = 60;
inline constexpr int32_t kMaxReplyTimeout = 24 * 3600;

class TInstallation {
  public:
    // Folder of the program file, without a trailing separator.
    std::string InstallDir;
    // The "-c=" settings file; empty means the installation folder's "Updater.ini".
    std::string ConfigFile;
    std::string CmdLineScript;

    std::string MainScriptPath;
    std::string ReadIDScriptPath;
    std::string DevFilePath;
    std::string RevFilePath;
    std::string CompanyName;
    std::string ProductName;
    std::string Beta;
    uint16_t ProductVersion = 0;

    std::string COMPort = kDefaultCOMPort;
    uint8_t ConType = kDefaultConType;
    std::string RemoteIP = kDefaultRemoteIP;
    int32_t RemotePort = kDefaultPort;
    int32_t LocalPort = kDefaultPort;
    // "ReplyTimeout" of the settings file; read, never written (it is no setting of the dialog).
    int32_t ReplyTimeout = kDefaultReplyTimeout;

    TRamMap RamMap = kDefaultRamMap;
    TMachineList Machines;
    std::unique_ptr<TCryptedIniFile> RevFile;

    // Why LoadInstallation failed.
    std::string FinalMessage;
    // Receives "Corrupt configuration detected. Using default settings." when settings are
    // corrected.
    std::function<void(const std::string&)> OnStatusLine;

    // Product description, device list, revision list, settings, RAM map, in that order,
    // stopping at the first failure with FinalMessage set.
    bool LoadInstallation();
    // True when the settings file was read (a missing default "Updater.ini" counts as read).
    bool ReadSettings();
    // True when nothing had to be corrected.
    bool ValidateSettings(bool useDefaults);
    // The five communication settings as a fresh installation has them.
    void UseDefaultSettings();
    // Always to the installation folder's "Updater.ini", replacing it atomically; false with
    // the reason in error.
    bool WriteSettings(std::string* error = nullptr);
    // The five communication settings into the settings file at path, keeping whatever else it
    // holds and replacing it atomically; false with the reason in error. withReplyTimeout
    // writes ReplyTimeout too, for a settings file made for a run (the program's own write-back
    // leaves it as the file has it).
    bool WriteSettingsTo(const std::string& path, std::string* error = nullptr,
                         bool withReplyTimeout = false) const;
    // Throws EConvertError when a value is not an integer.
    void ReadRamMap();

    std::string ProductFilePath() const;
    std::string RamMapFilePath() const;
    std::string DefaultSettingsPath() const;
};

// Exactly four "."-separated decimal parts, each 0 to 255; parts receives them when valid.
// Leading zeros are decimal: "192.168.000.010" is 192.168.0.10 (see platform/IPv4Address.h).
bool IsValidIPv4(const std::string& text, std::array<uint8_t, 4>* parts = nullptr);

// "major.minor", each 0 to 255, as major * 256 + minor, plus 0x8000 for a beta (whose major
// must then be below 128). Throws EConvertError with the reason.
uint16_t ParseProductVersion(const std::string& version, bool beta);
