#pragma once
// Runs the virtual device on its transports: one poll loop over the pseudo-terminal, the UDP
// socket and the TCP listener and client, handing every received block to the device and its
// replies back to the channel the block came from.

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceLog.h"
#include "PtyEndpoint.h"
#include "TcpEndpoint.h"
#include "UdpEndpoint.h"
#include "VdevOptions.h"
#include "VirtualDevice.h"

class TVdevServer {
  public:
    TVdevServer(const TVdevOptions& options, TDeviceLog& log);

    // Opens every transport asked for and writes the port file. False with the reason.
    bool Open(std::string& error);
    // "pty PATH", "com NAME LINK", "udp PORT", "tcp PORT": what the port file holds.
    const std::vector<std::string>& Endpoints() const { return endpoints_; }
    // Until stop becomes non-zero.
    void Run(const volatile std::sig_atomic_t& stop);

    const TVirtualDevice& Device() const { return device_; }

  private:
    enum class TChannel { None, Pty, Udp, Tcp };

    void Handle(TChannel channel, const std::string& bytes);
    void Send(TChannel channel, const std::string& bytes);
    void Flush(int fd, std::string& pending);
    void ReadPty(uint64_t now);
    void PtyOpened();
    void ReadTcp();
    void CloseTcp(const std::string& why);

    const TVdevOptions& options_;
    TDeviceLog& log_;
    TVirtualDevice device_;
    std::unique_ptr<TPtyEndpoint> pty_;
    std::unique_ptr<TUdpEndpoint> udp_;
    std::unique_ptr<TTcpEndpoint> tcp_;
    std::vector<std::string> endpoints_;
    std::string ptyOut_, tcpOut_;
    bool ptyOpen_ = false;        // the program has the slave open (data seen, no hang-up)
    uint64_t ptyQuietUntil_ = 0;  // no slave: poll reports a hang-up at once, so look less often
    TChannel lastChannel_ = TChannel::None;
};

uint64_t NowMs();
