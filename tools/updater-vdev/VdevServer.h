#pragma once
// Runs the virtual device on its transports: one poll loop over the pseudo-terminal, the UDP
// socket and the TCP listener and client, handing every received block to the device and its
// replies back to the channel the block came from. With a reply delay or a wire speed, a reply
// waits in a queue until the time a real device and wire would deliver it.

#include <csignal>
#include <cstdint>
#include <map>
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

    struct TDelayed {
        TChannel Channel;
        std::string Bytes;
    };

    void Handle(TChannel channel, const std::string& bytes);
    // Sends the bytes when a reply ready at readyNs would have reached the program: now,
    // without delay or wire speed; otherwise queued until then.
    void Schedule(TChannel channel, const std::string& bytes, uint64_t readyNs);
    // Sends what is due by nowNs; returns the nanoseconds until the next, or -1 for none.
    int64_t SendDue(uint64_t nowNs);
    void DropDelayed(TChannel channel);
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
    // Replies on their way, by the time they reach the program.
    std::multimap<uint64_t, TDelayed> delayed_;
    uint64_t byteNs_ = 0;    // one byte on the serial wire; 0 = no wire pacing
    uint64_t rxWireNs_ = 0;  // when the last byte the program sent has fully arrived
    uint64_t txWireNs_ = 0;  // when the last byte of our replies has left the wire
};

uint64_t NowMs();
uint64_t NowNs();
