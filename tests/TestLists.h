#pragma once
// List files for tests, enciphered as an installation's device and revision lists are.

#include <string>
#include <vector>

#include "script/CryptedStringList.h"

inline void WriteList(const std::string& path, const std::vector<std::string>& lines) {
    TCryptedStringList list;
    list.Lines = lines;
    list.SaveToFile(path, kListKey);
}
