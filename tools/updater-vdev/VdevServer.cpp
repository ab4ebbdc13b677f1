#include "VdevServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/FileNames.h"

namespace {
constexpr int kPollMs = 50;
constexpr uint64_t kPtyRecheckMs = 100;
}  // namespace

uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TVdevServer::TVdevServer(const TVdevOptions& options, TDeviceLog& log)
    : options_(options),
      log_(log),
      device_(options.Device, [this](const std::string& line) { log_.Write(line); }) {}

bool TVdevServer::Open(std::string& error) {
    if (options_.Pty) {
        pty_ = std::make_unique<TPtyEndpoint>();
        if (!pty_->Open(error))
            return false;
        endpoints_.push_back("pty " + pty_->SlavePath());
        if (!options_.ComName.empty()) {
            if (!pty_->LinkComName(options_.DeviceMap, options_.ComName, error))
                return false;
            endpoints_.push_back("com " + options_.ComName + " " + pty_->LinkPath());
        }
    }
    if (options_.UdpPort >= 0) {
        udp_ = std::make_unique<TUdpEndpoint>();
        if (!udp_->Open(options_.UdpPort, error))
            return false;
        endpoints_.push_back("udp " + std::to_string(udp_->Port()));
    }
    if (options_.TcpPort >= 0) {
        tcp_ = std::make_unique<TTcpEndpoint>();
        if (!tcp_->Open(options_.TcpPort, error))
            return false;
        endpoints_.push_back("tcp " + std::to_string(tcp_->Port()));
    }
    if (!options_.PortFile.empty()) {
        std::string text;
        for (const std::string& line : endpoints_)
            text += line + "\n";
        std::string why;
        if (!WriteFileAtomically(options_.PortFile, text, &why)) {
            error = "cannot write the port file \"" + options_.PortFile + "\": " + why;
            return false;
        }
    }
    return true;
}

void TVdevServer::Send(TChannel channel, const std::string& bytes) {
    if (bytes.empty())
        return;
    switch (channel) {
        case TChannel::Pty:
            ptyOut_ += bytes;
            Flush(pty_->Fd(), ptyOut_);
            break;
        case TChannel::Tcp:
            if (tcp_->HasClient()) {
                tcpOut_ += bytes;
                Flush(tcp_->ClientFd(), tcpOut_);
            }
            break;
        case TChannel::Udp:
            udp_->Send(bytes);
            break;
        case TChannel::None:
            break;
    }
}

void TVdevServer::Flush(int fd, std::string& pending) {
    while (!pending.empty()) {
        const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        ssize_t written = n;
        if (n < 0 && errno == ENOTSOCK)
            written = ::write(fd, pending.data(), pending.size());
        if (written <= 0)
            return;  // full: poll tells when it can take more
        pending.erase(0, static_cast<size_t>(written));
    }
}

void TVdevServer::Handle(TChannel channel, const std::string& bytes) {
    lastChannel_ = channel;
    Send(channel, device_.Receive(bytes));
}

void TVdevServer::PtyOpened() {
    if (ptyOpen_)
        return;
    log_.Write("link: serial port opened (" + pty_->SlavePath() + ")");
    ptyOpen_ = true;
    lastChannel_ = TChannel::Pty;
}

void TVdevServer::ReadPty(uint64_t now) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pty_->Fd(), buffer, sizeof buffer);
        if (n > 0) {
            PtyOpened();
            Handle(TChannel::Pty, std::string(buffer, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: nobody holds the slave open.
        if (ptyOpen_)
            device_.LinkLost("serial port closed");
        ptyOpen_ = false;
        ptyOut_.clear();
        ptyQuietUntil_ = now + kPtyRecheckMs;
        return;
    }
}

void TVdevServer::CloseTcp(const std::string& why) {
    tcp_->CloseClient();
    tcpOut_.clear();
    device_.LinkLost(why);
}

void TVdevServer::ReadTcp() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(tcp_->ClientFd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            Handle(TChannel::Tcp, std::string(buffer, static_cast<size_t>(n)));
            if (device_.TakeDropRequest()) {
                CloseTcp("TCP connection dropped (fault)");
                return;
            }
            if (!tcp_->HasClient())
                return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        CloseTcp("TCP client disconnected");
        return;
    }
}

void TVdevServer::Run(const volatile std::sig_atomic_t& stop) {
    while (!stop) {
        const uint64_t before = NowMs();
        pollfd fds[4];
        int count = 0;
        int ptyIndex = -1, udpIndex = -1, tcpIndex = -1, listenIndex = -1;
        if (pty_ && before >= ptyQuietUntil_) {
            ptyIndex = count;
            fds[count++] = {pty_->Fd(),
                            static_cast<short>(POLLIN | (ptyOut_.empty() ? 0 : POLLOUT)), 0};
        }
        if (udp_) {
            udpIndex = count;
            fds[count++] = {udp_->Fd(), POLLIN, 0};
        }
        if (tcp_ && tcp_->HasClient()) {
            tcpIndex = count;
            fds[count++] = {tcp_->ClientFd(),
                            static_cast<short>(POLLIN | (tcpOut_.empty() ? 0 : POLLOUT)), 0};
        } else if (tcp_) {
            listenIndex = count;
            fds[count++] = {tcp_->ListenFd(), POLLIN, 0};
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(count), kPollMs);
        if (ready < 0 && errno != EINTR) {
            log_.WriteAlways(std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        const uint64_t now = NowMs();
        // Without a slave holder the master reports a hang-up at once; its absence means the
        // program has opened the port, even before it sends anything.
        if (ptyIndex >= 0 && ready >= 0 && !(fds[ptyIndex].revents & POLLHUP))
            PtyOpened();
        if (ready > 0) {
            // The client first: its hang-up must be seen before a waiting client is taken.
            if (tcpIndex >= 0) {
                if (fds[tcpIndex].revents & POLLOUT)
                    Flush(tcp_->ClientFd(), tcpOut_);
                if (fds[tcpIndex].revents & (POLLIN | POLLHUP | POLLERR))
                    ReadTcp();
            }
            if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN)) {
                std::string peer;
                if (tcp_->Accept(peer)) {
                    log_.Write("link: TCP client " + peer + " connected");
                    lastChannel_ = TChannel::Tcp;
                }
            }
            if (ptyIndex >= 0) {
                if (fds[ptyIndex].revents & POLLOUT)
                    Flush(pty_->Fd(), ptyOut_);
                if (fds[ptyIndex].revents & (POLLIN | POLLHUP | POLLERR))
                    ReadPty(now);
            }
            if (udpIndex >= 0 && (fds[udpIndex].revents & POLLIN)) {
                std::string datagram;
                while (udp_->Receive(datagram)) {
                    if (lastChannel_ != TChannel::Udp)
                        log_.Write("link: UDP datagrams from " + udp_->PeerText());
                    Handle(TChannel::Udp, datagram);
                }
            }
        }
        const std::string prompt = device_.Tick(now);
        // Prompts go to the link used last, as far as it is still there.
        if (!prompt.empty() && !(lastChannel_ == TChannel::Pty && !ptyOpen_))
            Send(lastChannel_, prompt);
    }
}
