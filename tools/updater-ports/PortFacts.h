#pragma once
// What the system tells about one serial port of the device map.

#include <string>
#include <vector>

struct TPortHolder {
    int Pid = 0;
    std::string Command;
};

struct TPortFacts {
    // The port name ("COM3"; empty for a device not in the map) and the map's path for it: the
    // link in the map folder, or the device itself in a generated map.
    std::string Name;
    std::string MapPath;
    // What the map's link says, as written (a map folder only).
    std::string Target;
    // The device it leads to, every link resolved; empty when it leads nowhere.
    std::string Device;
    bool Present = false;
    // Paths under /dev/serial that lead to the same device: by-id names the adapter (its
    // serial number when it has one), by-path the USB socket it is plugged into.
    std::string ById;
    std::string ByPath;
    // USB descriptors, where the system knows them.
    std::string VendorId;
    std::string ProductId;
    std::string Manufacturer;
    std::string Product;
    std::string Serial;
    // Whether the current user may open it; if not, the group that may.
    bool CanOpen = false;
    std::string Group;
    // Processes that have it open (only the user's own are visible to an ordinary user).
    std::vector<TPortHolder> HeldBy;
};
