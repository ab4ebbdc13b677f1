#pragma once
// One device type of the installation's device list.

#include <cstdint>
#include <string>

class TMachine {
  public:
    TMachine() = default;
    TMachine(uint16_t machineType, std::string name, std::string info);

    uint16_t MachineType = 0;
    // Display name.
    std::string Name;
    // The list's second field; only stored.
    std::string Info;
};
