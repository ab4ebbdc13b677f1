#pragma once
// The serial device map: which device a port name such as "COM3" stands for.
//
// The map is a folder of symbolic links named after the ports, each pointing at a device
// (COM3 -> /dev/ttyUSB0). The folder is $UPDATER_DEVICEMAP when that is set and not empty,
// otherwise kDefaultDeviceMapFolder when it exists. Without either, the map is generated from
// the serial devices present: the real /dev/ttyS* ports, then /dev/ttyUSB*, then /dev/ttyACM*,
// each by number, become COM1, COM2, ... in that order.

#include <string>
#include <utility>
#include <vector>

class TSerialDeviceMap {
  public:
    static constexpr const char* kDefaultDeviceMapFolder = "/etc/updater/devicemap";

    // Port name and device path, in port order.
    using Entries = std::vector<std::pair<std::string, std::string>>;

    // The map in force now (read afresh at every call: adapters come and go).
    static Entries Current();
    // The entries of a map folder whose names contain "COM" in any letter case, the path
    // being folder/name; empty when the folder cannot be read.
    static Entries ReadFolder(const std::string& folder);
    // The generated map for the given device names ("ttyS0", "ttyUSB1", ...); other names are
    // left out.
    static Entries Generate(std::vector<std::string> deviceNames);
    // The device path for a port name (letter case ignored), empty when the map has none.
    static std::string DevicePath(const std::string& portName);

    // Natural order of names: letters without regard to case, digit runs by value, so COM2
    // comes before COM10.
    static bool NameLess(const std::string& a, const std::string& b);
};

// Clears list and fills it with the port names of the serial device map, in port order.
void EnumComPorts(std::vector<std::string>& list);
