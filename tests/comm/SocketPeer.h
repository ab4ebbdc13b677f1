#pragma once
// The device end of a loopback link in tests: plain blocking POSIX sockets on 127.0.0.1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// Port and address go in network byte order; port 0 lets bind choose any free port.
inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// After a bind to port 0, getsockname tells which port was given.
inline uint16_t BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// True only when poll reports this one descriptor ready; a timeout (0) or an error (-1) gives
// false, and timeoutMs 0 returns at once.
inline bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// A port that was free a moment ago (for the driver to bind).
inline uint16_t FreeUdpPort() {
    // Binding to port 0 and closing again frees the port, so another socket may take it before the
    // driver binds it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const uint16_t port = BoundPort(fd);
    ::close(fd);
    return port;
}

class UdpPeer {
  public:
    UdpPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("udp peer");
        port_ = BoundPort(fd_);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }
    void SendTo(uint16_t port, const std::string& bytes) const {
        sockaddr_in a = Loopback(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram, or "<timeout>" when none came.
    std::string Receive(int timeoutMs = 5000) const {
        if (!Readable(fd_, timeoutMs))
            return "<timeout>";
        // 65536 bytes hold any UDP datagram; a failed recv gives an empty string instead of a
        // negative resize.
        std::string buffer(65536, '\0');
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    bool HasDatagram() const { return Readable(fd_, 0); }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class TcpPeer {
  public:
    TcpPeer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = Loopback(0);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 4) != 0)
            throw std::runtime_error("tcp peer");
        port_ = BoundPort(listen_);
    }
    ~TcpPeer() {
        CloseConnection();
        ::close(listen_);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    uint16_t Port() const { return port_; }
    bool PendingConnection() const { return Readable(listen_, 0); }
    // Waiting for a pending connection first keeps accept from blocking; an earlier connection is
    // closed, so conn_ is always the newest.
    bool Accept(int timeoutMs = 5000) {
        if (!Readable(listen_, timeoutMs))
            return false;
        CloseConnection();
        conn_ = ::accept(listen_, nullptr, nullptr);
        return conn_ >= 0;
    }
    void Send(const std::string& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            // send may take only part of the bytes, so the loop sends the rest; MSG_NOSIGNAL turns
            // a closed connection into an error return instead of SIGPIPE, and any error or zero
            // stops sending.
            const ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    // Exactly count bytes, or fewer when they do not come in time.
    std::string Receive(size_t count, int timeoutMs = 5000) const {
        std::string got;
        // The timeout applies to each wait, not to the whole call; a closed connection (recv 0) or
        // an error ends the loop with what has come so far.
        while (got.size() < count && Readable(conn_, timeoutMs)) {
            char buffer[4096];
            const ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // An orderly close (FIN), or with reset a reset (RST).
    void CloseConnection(bool reset = false) {
        if (conn_ < 0)
            return;
        if (reset) {
            // A linger with zero time makes close drop unsent data and send RST instead of FIN.
            linger l{1, 0};
            ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(conn_);
        // With -1 a second call, such as the destructor's, does nothing.
        conn_ = -1;
    }

  private:
    int listen_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
};
