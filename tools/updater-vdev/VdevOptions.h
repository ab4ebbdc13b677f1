#pragma once
// The command line of updater-vdev: transports, identity, timing, faults and logging, checked
// as a whole so that nonsense is refused before anything is opened.

#include <cstdint>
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
    // The device's time per record: a reply leaves this long after its line has arrived.
    uint32_t ReplyDelayUs = 0;
    // The serial wire's speed on the pty (10 bits a byte, each direction); 0 = no pacing.
    uint32_t Baud = 0;
    std::string LogFile;  // empty = standard error
    bool Quiet = false;   // no command log, only the summary
    bool Help = false;
    std::vector<std::string> Warnings;
};

// The help text.
std::string VdevUsage();

// False with a one-line reason in error. deviceMapDefault is used for --com when --device-map
// is not given ($UPDATER_DEVICEMAP).
bool ParseVdevOptions(const std::vector<std::string>& args, const std::string& deviceMapDefault,
                      TVdevOptions& options, std::string& error);
