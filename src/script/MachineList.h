#pragma once
// The device types an installation supports, read from its enciphered device list: one line
// per type, "type,info,name[,...]", the type a decimal number 0 to 65535.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/Machine.h"

class TMachineList {
  public:
    TMachineList() = default;
    TMachineList(const TMachineList&) = delete;
    TMachineList& operator=(const TMachineList&) = delete;
    ~TMachineList() { Clear(); }

    // Appends and returns the new entry's index.
    int Add(std::unique_ptr<TMachine> machine);
    void Clear();
    // Index of the first entry of that type, or -1.
    int IndexOfType(int type) const;
    TMachine& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(items_.size()); }

    // Clears the list and reads the file. False when the file is missing, cannot be read or
    // is corrupt, or a line has fewer than three fields or a type that is not an integer
    // 0 to 65535; the entries read before such a line stay. LastError() tells why.
    bool LoadFromFile(const std::string& fileName, uint8_t key);
    const std::string& LastError() const { return lastError_; }

  private:
    std::vector<std::unique_ptr<TMachine>> items_;
    std::string lastError_;
};
