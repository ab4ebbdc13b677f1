/*
 * Carries bytes between the program's end and the virtual device. Fill polls and appends what
 * arrives to pending_, and ReadUntil and Command take text out of pending_ up to a pattern.
 * Anything received past a pattern stays buffered for the next read. Command adds the program's
 * record handling on top of ReadUntil.
 */
#include "DeviceLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

TDeviceLink::~TDeviceLink() {
    Close();
}

// The destructor also calls Close. Setting fd_ to -1 makes a second call do nothing, and clearing
// pending_ keeps a reopened link from seeing old bytes.
void TDeviceLink::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

bool TDeviceLink::OpenPty(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    // Raw mode stops the terminal from echoing or turning CR into LF; the replies end in CR and
    // ReadUntil waits for that CR.
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_, TCSANOW, &tio);
    return true;
}

static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool TDeviceLink::OpenUdp(int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The local end binds to an ephemeral loopback port, and connect fixes the peer. Plain write
    // and read then work on the datagram socket, and datagrams from other senders are not
    // delivered.
    sockaddr_in local = Loopback(0), remote = Loopback(port);
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
           ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

bool TDeviceLink::OpenTcp(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in remote = Loopback(port);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

bool TDeviceLink::Open(TKind kind, const std::string& ptyPath, int port) {
    switch (kind) {
        case TKind::Pty:
            return OpenPty(ptyPath);
        case TKind::Udp:
            return OpenUdp(port);
        case TKind::Tcp:
            return OpenTcp(port);
    }
    return false;
}

bool TDeviceLink::Send(const std::string& bytes) {
    size_t done = 0;
    // write may accept only part of the bytes, so the loop continues until all are sent and fails
    // on an error or a zero-length write.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TDeviceLink::Fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string TDeviceLink::ReadUntil(const std::string& pattern, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t at = pending_.find(pattern);
        if (at != std::string::npos) {
            std::string taken = pending_.substr(0, at + pattern.size());
            pending_.erase(0, at + pattern.size());
            return taken;
        }
        // The time left is recomputed on each pass, so several partial arrivals share one deadline
        // instead of each getting the full bound.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !Fill(static_cast<int>(left)))
            return {};
    }
}

bool TDeviceLink::Command(const std::string& record, HexRecord& reply) {
    if (!Send(record + "\r"))
        return false;
    for (;;) {
        std::string line = ReadUntil("\r");
        if (line.empty())
            return false;
        line.pop_back();
        // A short acknowledgement is turned into a record with no data: ".1" becomes kRecAck and
        // ".0" becomes kRecNak, so callers test reply.Type as for any record.
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, ".1") == 0)
            return DecodeRecord(BuildRecord(kRecAck, 0, ""), reply);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, ".0") == 0)
            return DecodeRecord(BuildRecord(kRecNak, 0, ""), reply);
        // Noise before the colon is skipped. A line with no colon, or one that does not decode, is
        // dropped, and the loop waits for the next line.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || !DecodeRecord(line.substr(colon), reply))
            continue;
        if (reply.Type == 0x24 || reply.Type == 0x25) {
            ++progress_;
            continue;
        }
        return true;
    }
}

bool TDeviceLink::Quiet(int ms) {
    // Bytes already buffered count as not quiet, without waiting.
    return pending_.empty() && !Fill(ms);
}

bool TDeviceLink::PeerClosed(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char c;
    // A zero-byte read after poll reports the descriptor readable means end of stream. A data byte
    // read here is consumed and not kept in pending_.
    return ::read(fd_, &c, 1) == 0;
}
