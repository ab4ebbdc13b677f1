/*
 * Binds a non-blocking datagram socket to loopback and replies to whoever sent the latest accepted
 * datagram: Receive records that sender as the peer, and Send and PeerText use it.
 */
#include "UdpEndpoint.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TUdpEndpoint::~TUdpEndpoint() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TUdpEndpoint::Open(int port, std::string& error) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("cannot create a UDP socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot bind UDP 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // Reads back the bound port, which the system picked when port 0 was asked for.
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    return true;
}

bool TUdpEndpoint::Receive(std::string& bytes) {
    // Large enough for any UDP datagram, so none is cut short.
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0)
        return false;
    // Only loopback peers are answered.
    if (from.sin_family != AF_INET || ntohl(from.sin_addr.s_addr) >> 24 != 127)
        return false;
    peer_ = from;
    hasPeer_ = true;
    bytes.assign(buffer, static_cast<size_t>(n));
    return true;
}

void TUdpEndpoint::Send(const std::string& bytes) {
    // An empty reply sends nothing rather than a zero-length datagram.
    if (!hasPeer_ || bytes.empty())
        return;
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer_),
             sizeof peer_);
}

std::string TUdpEndpoint::PeerText() const {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer_.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer_.sin_port));
}
