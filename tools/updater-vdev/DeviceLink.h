#pragma once
// The program's end of a link to updater-vdev, for the demo player and the tests: a
// pseudo-terminal slave, a UDP socket or a TCP connection on 127.0.0.1, with reads that wait
// for a reply up to a bound.

#include <string>

#include "programming/IntelHex.h"

class TDeviceLink {
  public:
    enum class TKind { Pty, Udp, Tcp };

    TDeviceLink() = default;
    ~TDeviceLink();
    TDeviceLink(const TDeviceLink&) = delete;
    TDeviceLink& operator=(const TDeviceLink&) = delete;

    bool OpenPty(const std::string& path);
    bool OpenUdp(int port);
    bool OpenTcp(int port);
    bool Open(TKind kind, const std::string& ptyPath, int port);
    void Close();

    bool Send(const std::string& bytes);
    // Waits until the received text holds pattern; takes everything up to and including it.
    // Empty when it did not come within the bound.
    std::string ReadUntil(const std::string& pattern, int timeoutMs = 20000);
    // Sends and reads up to pattern.
    std::string Exchange(const std::string& bytes, const std::string& pattern,
                         int timeoutMs = 20000) {
        return Send(bytes) ? ReadUntil(pattern, timeoutMs) : std::string();
    }
    // Sends a record line and returns the reply the program's receive buffer would return:
    // ".1" and ".0" as types 0x14 and 0x12, progress records (0x24, 0x25) skipped and counted.
    // False when no reply came.
    bool Command(const std::string& record, HexRecord& reply);
    // True when nothing at all arrives within ms.
    bool Quiet(int ms);
    // True when the peer closed the connection (TCP) within the bound.
    bool PeerClosed(int timeoutMs = 20000);

    int ProgressRecords() const { return progress_; }

  private:
    bool Fill(int timeoutMs);

    int fd_ = -1;
    std::string pending_;
    int progress_ = 0;
};
