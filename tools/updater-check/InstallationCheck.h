#pragma once
// The installation as the program loads it at start-up: "Product.ini", the device and revision
// lists, "Updater.ini" and "RamMapping.ini", read by the program's own loader (TInstallation),
// each problem a finding at the line it comes from, in the program's words where it has them,
// and warnings for values the program would quietly correct or ignore. Also what the script
// walk needs: the device types, the board revisions the folders offer, the components.

#include <cstdint>
#include <string>
#include <vector>

#include "Findings.h"
#include "script/CryptedStringList.h"
#include "sequencer/Installation.h"

class TInstallationCheck {
  public:
    struct TComponent {
        std::string Name;
        std::string Group;
        size_t Line = 0;  // in the deciphered revision list, as "updater-lst decode" shows it
    };

    TInstallationCheck(std::string installDir, TFindings& findings);

    // False when the folder or its "Product.ini" cannot be read: nothing else can be checked.
    bool Run();
    // Why Run failed.
    const std::string& FatalMessage() const { return fatal_; }

    const TInstallation& Installation() const { return installation_; }
    const std::string& InstallDir() const { return installDir_; }
    // The script a Start runs: the main script's name in the installation folder.
    const std::string& MainScript() const { return mainScript_; }
    const std::string& MainScriptKeyFile() const { return productFile_; }
    size_t MainScriptKeyLine() const { return mainScriptLine_; }
    // The read-ID script, and whether Product.ini names one (a default that is missing only
    // hides the Read ID button).
    const std::string& ReadIDScript() const { return installation_.ReadIDScriptPath; }
    bool ReadIDScriptNamed() const { return readIDNamed_; }
    size_t ReadIDKeyLine() const { return readIDLine_; }
    // Device types of the device list, in its order.
    const std::vector<uint16_t>& DeviceTypes() const { return types_; }
    // Board revisions n of the folders Rev<n> in the installation, ascending.
    const std::vector<int32_t>& Revisions() const { return revisions_; }
    const std::vector<TComponent>& Components() const { return components_; }
    // Group headings of the revision list.
    const std::vector<std::string>& Groups() const { return groups_; }
    const TRamMap& RamMap() const { return installation_.RamMap; }
    const std::string& RevFile() const { return revFile_; }

  private:
    void CheckProduct(const IniFile& product);
    // An enciphered list file read as the program reads it; false, with the finding that says
    // why (prefix before its text), when it is corrupt.
    bool LoadList(const std::string& file, const char* prefix, TCryptedStringList& list);
    void CheckDeviceList();
    void CheckRevisionList();
    void CheckSettings();
    void CheckRamMap();
    void FindFolders();
    // The 1-based line of a key in a section of ini, 0 when it is not there.
    static size_t KeyLine(const IniFile& ini, const std::string& section, const std::string& key);

    std::string installDir_;
    TFindings& findings_;
    TInstallation installation_;
    std::string fatal_;
    std::string productFile_;
    std::string mainScript_;
    size_t mainScriptLine_ = 0;
    bool readIDNamed_ = false;
    size_t readIDLine_ = 0;
    std::string revFile_;
    std::vector<uint16_t> types_;
    std::vector<int32_t> revisions_;
    std::vector<TComponent> components_;
    std::vector<std::string> groups_;
};
