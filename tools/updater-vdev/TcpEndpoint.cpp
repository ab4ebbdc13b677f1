/*
 * Listens on loopback without blocking and holds at most one accepted client descriptor, which
 * Accept sets and CloseClient releases; the destructor closes both. Accept stores a new descriptor
 * in clientFd_ without closing one already held; only CloseClient closes it.
 */
#include "TcpEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TTcpEndpoint::~TTcpEndpoint() {
    CloseClient();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool TTcpEndpoint::Open(int port, std::string& error) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("cannot create a TCP socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 4) != 0) {
        error =
            "cannot listen on TCP 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // Reads back the bound port, which is the one the system chose when port 0 was asked for.
    socklen_t length = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    return true;
}

bool TTcpEndpoint::Accept(std::string& peer) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The socket is non-blocking, so with no client waiting accept4 fails and false means none.
    if (fd < 0)
        return false;
    // TCP_NODELAY sends each short reply at once instead of holding it back to join later data.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    clientFd_ = fd;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    peer = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    return true;
}

void TTcpEndpoint::CloseClient() {
    if (clientFd_ >= 0)
        ::close(clientFd_);
    clientFd_ = -1;
}
