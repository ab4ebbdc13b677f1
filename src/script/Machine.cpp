#include "script/Machine.h"

// Builds a device-type entry, moving the name and info strings in.
TMachine::TMachine(uint16_t machineType, std::string name, std::string info)
    : MachineType(machineType), Name(std::move(name)), Info(std::move(info)) {}
