#pragma once
// The command line of updater-vdev: transports, identity, faults and logging, checked as a
// whole so that nonsense is refused before anything is opened.

#include <string>
#include <vector>

#include "DeviceConfig.h"

struct TVdevOptions {
    TDeviceConfig Device;
    bool Pty = false;
    std::string ComName;    // link created in DeviceMap, e.g. "COM7"
    std::string DeviceMap;  // folder of the serial device map
    int UdpPort = -1;       // -1 = no UDP; 0 = any free port
    int TcpPort = -1;
    std::string PortFile;
    std::string LogFile;  // empty = standard error
    bool Quiet = false;   // no command log, only the summary
    bool Help = false;
    std::vector<std::string> Warnings;
};

extern const char kVdevUsage[];

// False with a one-line reason in error. deviceMapDefault is used for --com when --device-map
// is not given ($UPDATER_DEVICEMAP).
bool ParseVdevOptions(const std::vector<std::string>& args, const std::string& deviceMapDefault,
                      TVdevOptions& options, std::string& error);
