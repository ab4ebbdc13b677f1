/*
 * Ties the IniFile content to a list file enciphered with Key: Reload loads the lines through
 * TCryptedStringList, and UpdateFile saves them back through it.
 */
#include "script/CryptedIniFile.h"

#include "script/CryptedStringList.h"

TCryptedIniFile::TCryptedIniFile(std::string fileName, uint8_t key) : Key(key) {
    SetFileName(std::move(fileName));
}

void TCryptedIniFile::Reload() {
    TCryptedStringList list;
    // If loading throws, SetLines never runs.
    list.LoadFromFile(FileName(), Key);
    SetLines(list.Lines);
}

void TCryptedIniFile::UpdateFile() {
    TCryptedStringList list;
    list.Lines = Lines();
    list.SaveToFile(FileName(), Key);
}
