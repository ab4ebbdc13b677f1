/*
 * Drives the virtual device over its transports from one poll loop. Open must run first: it
 * creates the pty, UDP and TCP endpoints asked for, records each in endpoints_ and then writes the
 * port file. Each pass of Run sends the queued replies that are due, then polls the open
 * descriptors for at most 50 ms or until the next queued reply, whichever comes sooner. Every
 * received block goes to Handle, which feeds the device and hands its reply to Schedule. Schedule
 * either sends at once or queues the reply in delayed_, keyed by the nanosecond time it should
 * arrive; Send appends to a per-channel pending buffer that Flush drains as far as the descriptor
 * will take it.
 */
#include "VdevServer.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/FileNames.h"

namespace {
// Upper bound on one poll wait, so the firmware prompt timer in Tick is checked at least this
// often even when nothing arrives.
constexpr int kPollMs = 50;
// After a hang-up the pty is left out of poll for this long; otherwise a master with no slave
// holder would wake poll at once on every pass.
constexpr uint64_t kPtyRecheckMs = 100;
}  // namespace

// Uses the same steady clock as NowNs, so millisecond and nanosecond times can be compared after
// dividing.
uint64_t NowMs() {
    return NowNs() / 1000000;
}

uint64_t NowNs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

TVdevServer::TVdevServer(const TVdevOptions& options, TDeviceLog& log)
    : options_(options),
      log_(log),
      device_(options.Device, [this](const std::string& line) { log_.Write(line); }) {
    // Ten bits a byte: start, eight data bits, stop.
    if (options_.Baud > 0)
        byteNs_ = 10ull * 1000000000ull / options_.Baud;
    // Delays of a few microseconds need the kernel's timers to fire on time, not up to 50 us
    // late.
    if (options_.Baud > 0 || options_.ReplyDelayUs > 0)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

// Stops at the first transport that fails and returns its error. Endpoint lines are added in the
// order pty, com, udp, tcp. The port file is written only after every transport has opened, so it
// holds the real port numbers, including the one picked when port 0 was asked for.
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

// TCP bytes are dropped when no client is connected. For pty and TCP, whatever the descriptor
// cannot take now stays pending; Run then polls for POLLOUT until the buffer is empty.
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

// send fails with ENOTSOCK on the pty, so write is used instead. Zero or an error stops the loop
// and leaves the rest pending. Example: 10 bytes pending and 6 written leaves 4 for the next
// POLLOUT.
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

// Records the channel so later prompts follow it. The ready time is the arrival time, plus the
// wire time on a paced pty, plus ReplyDelayUs. Example: 5 bytes at 86805 ns each on an idle wire
// arriving at t give t + 434025, then the delay is added.
void TVdevServer::Handle(TChannel channel, const std::string& bytes) {
    lastChannel_ = channel;
    uint64_t ready = NowNs();
    // On the wire the line is complete only when its last byte has come.
    if (channel == TChannel::Pty && byteNs_ > 0) {
        // The max keeps blocks in series: a block read while the previous one is still on the wire
        // starts after it, not at its own read time.
        rxWireNs_ = std::max(rxWireNs_, ready) + bytes.size() * byteNs_;
        ready = rxWireNs_;
    }
    Schedule(channel, device_.Receive(bytes), ready + options_.ReplyDelayUs * 1000ull);
}

// The transmit side is paced the same way, so due is the moment the reply's last byte would have
// left the wire. Example: 8 bytes ready at r on an idle wire are due at r + 8 * byteNs_.
void TVdevServer::Schedule(TChannel channel, const std::string& bytes, uint64_t readyNs) {
    if (bytes.empty())
        return;
    uint64_t due = readyNs;
    if (channel == TChannel::Pty && byteNs_ > 0) {
        txWireNs_ = std::max(txWireNs_, readyNs) + bytes.size() * byteNs_;
        due = txWireNs_;
    }
    // A reply is sent at once only when nothing is queued, so it never overtakes an earlier queued
    // reply.
    if (delayed_.empty() && due <= NowNs())
        Send(channel, bytes);
    else
        delayed_.emplace(due, TDelayed{channel, bytes});
}

// Entries with equal times leave in insertion order, because multimap keeps that order. The return
// value shortens Run's poll wait; for example, a reply due at nowNs + 300000 returns 300000.
int64_t TVdevServer::SendDue(uint64_t nowNs) {
    while (!delayed_.empty() && delayed_.begin()->first <= nowNs) {
        const TDelayed reply = std::move(delayed_.begin()->second);
        delayed_.erase(delayed_.begin());
        Send(reply.Channel, reply.Bytes);
    }
    return delayed_.empty() ? -1 : static_cast<int64_t>(delayed_.begin()->first - nowNs);
}

// Used when a link goes away, so replies meant for it never reach a later client on the same
// channel.
void TVdevServer::DropDelayed(TChannel channel) {
    for (auto it = delayed_.begin(); it != delayed_.end();)
        it = it->second.Channel == channel ? delayed_.erase(it) : std::next(it);
}

// Logs only on the change to open, and makes the pty the channel that prompts go to.
void TVdevServer::PtyOpened() {
    if (ptyOpen_)
        return;
    log_.Write("link: serial port opened (" + pty_->SlavePath() + ")");
    ptyOpen_ = true;
    lastChannel_ = TChannel::Pty;
}

// Reads until EAGAIN. Zero or any other error counts as the slave being closed. LinkLost is called
// only if the port had been open, so repeated hang-ups while nobody holds the slave are not logged
// again.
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
        DropDelayed(TChannel::Pty);
        ptyQuietUntil_ = now + kPtyRecheckMs;
        return;
    }
}

// The client is closed and its queued output dropped before the device forgets its partial line.
void TVdevServer::CloseTcp(const std::string& why) {
    tcp_->CloseClient();
    tcpOut_.clear();
    DropDelayed(TChannel::Tcp);
    device_.LinkLost(why);
}

// Zero from recv (peer closed) or an error other than EAGAIN or EINTR closes the client.
void TVdevServer::ReadTcp() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(tcp_->ClientFd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            Handle(TChannel::Tcp, std::string(buffer, static_cast<size_t>(n)));
            // Checked right after the command that reached DropAfter; a reply of it still queued
            // for later is dropped together with the connection.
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

// stop is checked once per pass, so the loop ends after at most one poll wait; a signal that makes
// ppoll return with EINTR ends the wait sooner.
void TVdevServer::Run(const volatile std::sig_atomic_t& stop) {
    while (!stop) {
        const int64_t untilDue = SendDue(NowNs());
        const uint64_t before = NowMs();
        // At most four descriptors: the pty, UDP, and either the TCP client or the listener.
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
        // Example: a reply due in 2 ms makes the wait 2000000 ns instead of 50 ms; a reply already
        // due makes it zero.
        int64_t waitNs = kPollMs * 1000000ll;
        if (untilDue >= 0)
            waitNs = std::min(waitNs, untilDue);
        const timespec wait{static_cast<time_t>(waitNs / 1000000000),
                            static_cast<long>(waitNs % 1000000000)};
        // ppoll takes a nanosecond timeout, so sub-millisecond reply times are not rounded to
        // poll's milliseconds.
        const int ready = ::ppoll(fds, static_cast<nfds_t>(count), &wait, nullptr);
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
            // The listener is polled only while no client is connected, so a second client waits
            // in the backlog until the first one is gone.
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
                // Drains every datagram waiting. The peer is logged only when the link switches to
                // UDP, not for each datagram.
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
            Schedule(lastChannel_, prompt, NowNs());
    }
}
