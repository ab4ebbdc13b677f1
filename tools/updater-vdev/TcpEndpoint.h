#pragma once
// The device's TCP side on 127.0.0.1: one client at a time. A second client is not accepted
// while the first is connected; it waits in the listen queue and is taken when the first one
// disconnects (the program reconnects at every link switch, and its new connection may arrive
// before the old one is seen closing).

#include <string>

class TTcpEndpoint {
  public:
    TTcpEndpoint() = default;
    ~TTcpEndpoint();
    TTcpEndpoint(const TTcpEndpoint&) = delete;
    TTcpEndpoint& operator=(const TTcpEndpoint&) = delete;

    bool Open(int port, std::string& error);
    int ListenFd() const { return listenFd_; }
    int ClientFd() const { return clientFd_; }
    int Port() const { return port_; }
    bool HasClient() const { return clientFd_ >= 0; }

    // Takes the next waiting client; false when none is waiting.
    bool Accept(std::string& peer);
    void CloseClient();

  private:
    int listenFd_ = -1;
    int clientFd_ = -1;
    int port_ = 0;
};
