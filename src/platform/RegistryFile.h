#pragma once
// The machine-wide settings that the original platform keeps in its registry, kept here in a
// file in the registry editor's export format:
//
//     Windows Registry Editor Version 5.00
//
//     [HKEY_LOCAL_MACHINE\Software\Quellmark\Updater]
//     "Debug"=dword:00000001
//
// The file is $UPDATER_REGISTRY when that is set and not empty, otherwise kDefaultPath. An
// export may be UTF-16 (as the registry editor writes it), UTF-8 or plain ASCII. Key and value
// names are compared without regard to case, as the registry does; "[-KEY]" and "NAME"=-
// delete, as in the editor's import.

#include <string>

class TRegistryFile {
  public:
    static constexpr const char* kDefaultPath = "/etc/updater/registry.reg";

    // The registry file in force now.
    static std::string Path();

    explicit TRegistryFile(std::string path) : path_(std::move(path)) {}

    // True when the file defines value name under key (any type, any content). A missing or
    // unreadable file, key or value means false.
    bool ValueExists(const std::string& key, const std::string& name) const;

  private:
    std::string path_;
};
