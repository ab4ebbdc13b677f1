#pragma once
// The serial device map: which device a port name such as "COM3" stands for.
//
// The map is a folder of symbolic links named after the ports, each pointing at a device
// (COM3 -> /dev/ttyUSB0). The folder is $UPDATER_DEVICEMAP when that is set and not empty,
// otherwise the default folder /etc/updater/devicemap when it exists. Without either, the map
// is generated from the serial devices present: the real /dev/ttyS* ports, then /dev/ttyUSB*,
// then /dev/ttyACM*, each by number, become COM1, COM2, ... in that order.

#include <string>
#include <utility>
#include <vector>

// Where the serial devices and the default map folder are looked for: the system's own places
// unless a tool or a test points them at a tree of its own.
struct TSerialRoots {
    std::string Sys = "/sys";
    std::string Dev = "/dev";
    std::string DefaultMapFolder = "/etc/updater/devicemap";
};

class TSerialDeviceMap {
  public:
    // Port name and device path, in port order.
    using Entries = std::vector<std::pair<std::string, std::string>>;

    // The map in force now (read afresh at every call: adapters come and go).
    static Entries Current(const TSerialRoots& roots = {});
    // The map folder in force ($UPDATER_DEVICEMAP, else the default folder when it exists);
    // empty when the map is generated.
    static std::string Folder(const TSerialRoots& roots = {});
    // The entries of a map folder whose names contain "COM" in any letter case, the path
    // being folder/name; empty when the folder cannot be read.
    static Entries ReadFolder(const std::string& folder);
    // The serial devices present ("ttyS0", "ttyUSB1", ...): every ttyUSB* and ttyACM*, and the
    // ttyS* behind which a UART answers.
    static std::vector<std::string> PresentDevices(const TSerialRoots& roots = {});
    // The generated map for the given device names ("ttyS0", "ttyUSB1", ...), paths in
    // devFolder; other names are left out.
    static Entries Generate(std::vector<std::string> deviceNames,
                            const std::string& devFolder = "/dev");
    // The device path for a port name (letter case ignored), empty when the map has none.
    static std::string DevicePath(const std::string& portName);

    // Natural order of names: letters without regard to case, digit runs by value, so COM2
    // comes before COM10.
    static bool NameLess(const std::string& a, const std::string& b);
};

// Clears list and fills it with the port names of the serial device map, in port order.
void EnumComPorts(std::vector<std::string>& list);
