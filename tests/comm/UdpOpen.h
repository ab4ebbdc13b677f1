#pragma once
// A driver's UDP link to the device end of a test, on 127.0.0.1.

#include <cstdint>

#include "SocketPeer.h"
#include "comm/ComDriver.h"

// Binds the driver to a free local port, points it at peer and opens it in raw or report
// mode; returns the local port (where the peer sends), 0 when the link did not open.
inline uint16_t OpenUdpTo(TComDriver& driver, const UdpPeer& peer, bool raw) {
    const uint16_t localPort = FreeUdpPort();
    driver.SetRawMode(raw);
    driver.SetRemoteIP("127.0.0.1");
    driver.SetRemotePort(peer.Port());
    driver.SetLocalPort(localPort);
    driver.SetConnectionType(ctUDP);
    return driver.Open() ? localPort : 0;
}
