#pragma once
// An in-memory INI file whose file is an enciphered list file (the revision list).

#include <cstdint>
#include <string>

#include "platform/IniFile.h"

class TCryptedIniFile : public IniFile {
  public:
    // Only remembers the file and the key; Reload reads it.
    TCryptedIniFile(std::string fileName, uint8_t key);

    uint8_t Key;

    // Replaces the whole content with the file's deciphered lines. Throws what
    // TCryptedStringList::LoadFromFile throws; the content is then left unchanged.
    void Reload();
    // Writes the content enciphered, replacing the file atomically.
    void UpdateFile() override;
};
