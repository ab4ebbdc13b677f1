#pragma once
// The links over which whole runs drive updater-vdev: the options that start the device on
// one, and the settings that point an installation's sequencer at the started device.

#include <string>
#include <vector>

#include "comm/SocketPeer.h"
#include "platform/Text.h"
#include "support/VdevProcess.h"

enum class TLink { Udp, Tcp, Pty };

inline const char* LinkName(TLink link) {
    return link == TLink::Udp ? "udp" : link == TLink::Tcp ? "tcp" : "pty";
}

// updater-vdev's options for link, on ports of its own choosing; a pty is published as COM7
// in deviceMap.
inline std::vector<std::string> VdevLinkArgs(TLink link, const std::string& deviceMap) {
    switch (link) {
        case TLink::Udp:
            return {"--udp", "0"};
        case TLink::Tcp:
            return {"--tcp", "0"};
        case TLink::Pty:
            break;
    }
    return {"--pty", "--com", "COM7", "--device-map", deviceMap};
}

// Updater.ini for a sequencer on link to the started vdev (a UDP link on a free local port).
inline std::string VdevLinkSettings(TLink link, const TVdevProcess& vdev) {
    std::string settings = "[Config]\r\nCOMPort=COM7\r\nRemoteIP=127.0.0.1\r\n";
    switch (link) {
        case TLink::Udp:
            return settings + Format("ConType=2\r\nRemotePort=%d\r\nLocalPort=%u\r\n",
                                     vdev.UdpPort(), unsigned{FreeUdpPort()});
        case TLink::Tcp:
            return settings +
                   Format("ConType=3\r\nRemotePort=%d\r\nLocalPort=10502\r\n", vdev.TcpPort());
        case TLink::Pty:
            break;
    }
    return settings + "ConType=1\r\nRemotePort=10501\r\nLocalPort=10502\r\n";
}
