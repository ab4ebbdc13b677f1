#pragma once
// The device's UDP side on 127.0.0.1: every datagram is input, and the replies go back to the
// address it came from.

#include <netinet/in.h>

#include <string>

class TUdpEndpoint {
  public:
    TUdpEndpoint() = default;
    ~TUdpEndpoint();
    TUdpEndpoint(const TUdpEndpoint&) = delete;
    TUdpEndpoint& operator=(const TUdpEndpoint&) = delete;

    // Port 0 takes any free port; Port() tells which.
    bool Open(int port, std::string& error);
    int Fd() const { return fd_; }
    int Port() const { return port_; }

    // One datagram (empty when none is waiting); remembers its sender as the peer.
    bool Receive(std::string& bytes);
    // To the last peer; nothing when there has been none.
    void Send(const std::string& bytes);
    bool HasPeer() const { return hasPeer_; }
    std::string PeerText() const;

  private:
    int fd_ = -1;
    int port_ = 0;
    sockaddr_in peer_{};
    bool hasPeer_ = false;
};
