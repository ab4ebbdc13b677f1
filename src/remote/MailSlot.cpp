/*
 * Implements the slot pair on Unix datagram sockets. The slot folder is opened and checked once,
 * then kept open while the own socket, its lock file or the peer socket is open. Every socket
 * address is built from /proc/self/fd/N of that held descriptor. CreateOwn takes the NAME.lock
 * file with flock before it removes any stale socket and binds its own, and CloseOwn removes both.
 * The peer socket is never bound or connected, so Send names the peer's address on each datagram,
 * and Read peeks the next datagram's size before taking it.
 */
#include "remote/MailSlot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Text.h"

namespace {

// Another process may take the lock file away between our open and our lock (its owner
// closing the slot); that many rounds of opening again are more than any such race needs.
constexpr int kLockAttempts = 8;

bool MakeAddress(const std::string& path, sockaddr_un& addr, socklen_t& length) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // addr was zeroed above, so a path up to sizeof(sun_path) - 1 bytes still ends in a zero byte.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The length counts the terminating zero: a 20-byte path gives the offset of sun_path plus 21.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock file name in the folder, held open and locked; -1 when a live process holds it
// (error EWOULDBLOCK) or it cannot be had.
int LockSlot(int folder, const std::string& name, int& error) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd =
            ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = errno;
            return -1;
        }
        // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, which CreateOwn
        // reports as a slot held by a running process.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            ::close(fd);
            return -1;
        }
        // Locked, but perhaps a file that its last owner removed in the meantime: only the
        // file that the name still leads to counts.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(held, named))
            return fd;
        ::close(fd);
    }
    error = EAGAIN;
    return -1;
}

}  // namespace

TMailSlot::~TMailSlot() {
    CloseOwn();
    ClosePeer();
}

std::string TMailSlot::FolderFor(const char* mailslots, const char* runtimeDir, unsigned uid) {
    std::string folder;
    if (mailslots && *mailslots)
        folder = mailslots;
    else if (runtimeDir && *runtimeDir)
        folder = std::string(runtimeDir) + "/mailslot";
    else
        folder = "/tmp/mailslot-" + std::to_string(uid);
    // An empty variable counts as unset. Trailing slashes go, but a lone "/" is kept:
    // "/run/slots//" becomes "/run/slots".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string TMailSlot::Folder() {
    return FolderFor(std::getenv("UPDATER_MAILSLOTS"), std::getenv("XDG_RUNTIME_DIR"),
                     static_cast<unsigned>(::geteuid()));
}

int TMailSlot::OpenFolder(const std::string& folder, std::string* error) {
    const auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return -1;
    };
    const auto open = [&folder] {
        // Never through a link: in a shared folder such as /tmp another user may have put one
        // there, leading to a folder of this user's that the other can later re-point.
        return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    int fd = open();
    // Only a missing folder is created; EEXIST means another process created it between the open
    // and the mkdir, and the second open takes that folder.
    if (fd < 0 && errno == ENOENT) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(Format("Cannot create the slot folder %s: %s.", folder.c_str(),
                               ErrnoText(errno).c_str()));
        fd = open();
    }
    if (fd < 0) {
        const int openError = errno;
        struct stat st {};
        // With O_NOFOLLOW, opening a link fails with a plain error code, so lstat is asked only to
        // give that case its own message.
        if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(
                Format("The slot folder %s is a symbolic link, so it is not used. Set "
                       "UPDATER_MAILSLOTS to a folder of your own.",
                       folder.c_str()));
        if (openError == ENOTDIR)
            return fail(Format("The slot path %s is not a folder.", folder.c_str()));
        return fail(Format("Cannot use the slot folder %s: %s.", folder.c_str(),
                           ErrnoText(openError).c_str()));
    }
    // The checks look at the folder that was opened, not at what the path leads to now.
    struct stat st {};
    std::string refusal;
    if (::fstat(fd, &st) != 0)
        refusal =
            Format("Cannot use the slot folder %s: %s.", folder.c_str(), ErrnoText(errno).c_str());
    else if (!S_ISDIR(st.st_mode))
        refusal = Format("The slot path %s is not a folder.", folder.c_str());
    else if (st.st_uid != ::geteuid())
        refusal = Format(
            "The slot folder %s belongs to another user (uid %u), so it is not used. Set "
            "UPDATER_MAILSLOTS to a folder of your own.",
            folder.c_str(), static_cast<unsigned>(st.st_uid));
    else if ((st.st_mode & 077) != 0)
        refusal = Format(
            "The slot folder %s is open to other users (mode %03o), so it is not used. Only "
            "its owner may have access: chmod 700 %s.",
            folder.c_str(), static_cast<unsigned>(st.st_mode & 0777), folder.c_str());
    if (!refusal.empty()) {
        ::close(fd);
        return fail(refusal);
    }
    return fd;
}

bool TMailSlot::PrepareFolder(const std::string& folder, std::string* error) {
    const int fd = OpenFolder(folder, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool TMailSlot::IsListening(const std::string& path) {
    sockaddr_un addr;
    socklen_t length = 0;
    // A path too long for a socket address counts as not listening.
    if (!MakeAddress(path, addr, length))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file whose process has gone refuses the connection.
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    ::close(fd);
    return live;
}

void TMailSlot::SetOwnName(const std::string& name) {
    // Ignored while the own slot is open, so CloseOwn unlinks the very name that was bound.
    if (ownFd_ < 0)
        ownName_ = name;
}

void TMailSlot::SetPeerName(const std::string& name) {
    if (peerFd_ < 0)
        peerName_ = name;
}

bool TMailSlot::Fail(const std::string& message) {
    error_ = message;
    return false;
}

bool TMailSlot::HoldFolder() {
    if (folderFd_ >= 0)
        return true;
    // The folder path is taken from the environment again at each first hold.
    folder_ = Folder();
    const int fd = OpenFolder(folder_, &error_);
    if (fd < 0)
        return false;
    // Socket addresses are paths: the folder's descriptor, as the process's own file table
    // shows it, leads to the very folder that was checked, whatever its path leads to later.
    const std::string address = "/proc/self/fd/" + std::to_string(fd);
    struct stat held {
    }, reached{};
    if (::fstat(fd, &held) != 0 || ::stat(address.c_str(), &reached) != 0 ||
        !SameFile(held, reached)) {
        ::close(fd);
        return Fail(Format("Cannot reach the slot folder %s through %s (is /proc mounted?).",
                           folder_.c_str(), address.c_str()));
    }
    // One descriptor serves both slots; ReleaseFolder closes it only once the own, lock and peer
    // descriptors are all closed.
    folderFd_ = fd;
    folderAddress_ = address;
    return true;
}

void TMailSlot::ReleaseFolder() {
    // Called after each close and each failed open, so the folder is let go as soon as no slot
    // needs it.
    if (folderFd_ >= 0 && ownFd_ < 0 && lockFd_ < 0 && peerFd_ < 0) {
        ::close(folderFd_);
        folderFd_ = -1;
    }
}

std::string TMailSlot::SlotAddress(const std::string& name) const {
    return folderAddress_ + "/" + name;
}

bool TMailSlot::CreateOwn() {
    if (ownFd_ >= 0)
        return true;
    error_.clear();
    if (!HoldFolder())
        return false;
    if (ownName_.empty()) {
        ReleaseFolder();
        return Fail("The slot has no name.");
    }
    // ownPath_ serves messages only; the socket is bound through SlotAddress, the /proc path of
    // the held folder.
    ownPath_ = folder_ + "/" + ownName_;
    const std::string lockName = ownName_ + ".lock";
    sockaddr_un addr;
    socklen_t length = 0;
    if (!MakeAddress(SlotAddress(ownName_), addr, length)) {
        ReleaseFolder();
        return Fail(Format("The slot name %s is too long.", ownName_.c_str()));
    }

    int error = 0;
    // The lock comes before the unlink below, so only its holder may remove and re-create the
    // socket, and two processes starting on one name cannot remove each other's socket.
    lockFd_ = LockSlot(folderFd_, lockName, error);
    if (lockFd_ < 0) {
        ReleaseFolder();
        if (error == EWOULDBLOCK)
            return Fail(Format("The slot %s is held by a running process.", ownPath_.c_str()));
        return Fail(
            Format("Cannot lock the slot %s: %s.", ownPath_.c_str(), ErrnoText(error).c_str()));
    }
    // Undoes the lock, deleting its file first, so a create that fails leaves no lock file and
    // releases the folder.
    const auto release = [this, &lockName](int error) {
        ::unlinkat(folderFd_, lockName.c_str(), 0);
        ::close(lockFd_);
        lockFd_ = -1;
        ReleaseFolder();
        return Fail(
            Format("Cannot create the slot %s: %s.", ownPath_.c_str(), ErrnoText(error).c_str()));
    };
    // Holding the lock, whatever is left under the name belongs to a process that died.
    if (::unlinkat(folderFd_, ownName_.c_str(), 0) != 0 && errno != ENOENT)
        return release(errno);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return release(errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        const int error = errno;
        ::close(fd);
        return release(error);
    }
    (void)::fchmodat(folderFd_, ownName_.c_str(), 0600, 0);
    ownFd_ = fd;
    return true;
}

void TMailSlot::CloseOwn() {
    if (ownFd_ >= 0) {
        ::unlinkat(folderFd_, ownName_.c_str(), 0);
        ::close(ownFd_);
        ownFd_ = -1;
    }
    if (lockFd_ >= 0) {
        // Removed while still locked: whoever opened the old file notices and opens again.
        ::unlinkat(folderFd_, (ownName_ + ".lock").c_str(), 0);
        ::close(lockFd_);
        lockFd_ = -1;
    }
    ReleaseFolder();
}

bool TMailSlot::OpenPeer() {
    // Already open: only checks again whether a live process holds the peer slot.
    if (peerFd_ >= 0)
        return PeerListening();
    error_.clear();
    if (!HoldFolder())
        return false;
    const auto fail = [this](const std::string& text) {
        ReleaseFolder();
        return Fail(text);
    };
    if (peerName_.empty())
        return fail("The peer slot has no name.");
    peerPath_ = folder_ + "/" + peerName_;
    sockaddr_un addr;
    socklen_t length = 0;
    if (!MakeAddress(SlotAddress(peerName_), addr, length))
        return fail(Format("The slot name %s is too long.", peerName_.c_str()));
    // The socket is neither bound nor connected, so a peer slot created again later is still
    // reached by the next Send.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(
            Format("Cannot open the slot %s: %s.", peerPath_.c_str(), ErrnoText(errno).c_str()));
    peerFd_ = fd;
    // peerFd_ stays set even when nobody listens; false then means only that the peer is not there
    // now.
    return PeerListening();
}

void TMailSlot::ClosePeer() {
    if (peerFd_ >= 0) {
        ::close(peerFd_);
        peerFd_ = -1;
    }
    ReleaseFolder();
}

bool TMailSlot::PeerListening() const {
    return peerFd_ >= 0 && IsListening(SlotAddress(peerName_));
}

std::string TMailSlot::PeerIdentity() const {
    struct stat st {};
    if (folderFd_ < 0 || ::fstatat(folderFd_, peerName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    // Gives device:inode:seconds.nanoseconds of the change time, so a socket created again under
    // the same name differs in inode or change time.
    return Format("%llu:%llu:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino),
                  static_cast<long long>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
}

TMailSlot::TSend TMailSlot::Send(std::string_view message) {
    sockaddr_un addr;
    socklen_t length = 0;
    if (peerFd_ < 0 || !MakeAddress(SlotAddress(peerName_), addr, length))
        return TSend::Gone;
    for (;;) {
        // MSG_NOSIGNAL keeps a send to a gone peer from raising SIGPIPE; MSG_DONTWAIT turns a full
        // receive queue into EAGAIN instead of blocking.
        if (::sendto(peerFd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&addr), length) >= 0)
            return TSend::Sent;
        if (errno == EINTR)
            continue;
        // Only a full queue is worth retrying later; any other error, such as a missing socket
        // file or one nobody has bound, means Gone.
        return errno == EAGAIN || errno == EWOULDBLOCK ? TSend::Full : TSend::Gone;
    }
}

bool TMailSlot::Read(std::string& message) {
    if (ownFd_ < 0)
        return false;
    for (;;) {
        // The size of the next message, without taking it.
        const ssize_t size = ::recv(ownFd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // At least one byte is asked for, so a zero-length datagram is still taken off the queue
        // into a real buffer.
        message.resize(std::max<size_t>(static_cast<size_t>(size), 1));
        const ssize_t got = ::recv(ownFd_, message.data(), message.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Cut to what was read and never beyond the peeked size: for an empty datagram the size is
        // 0, the 1-byte buffer shrinks to 0, and Read returns true with an empty message.
        message.resize(std::min(static_cast<size_t>(got), static_cast<size_t>(size)));
        return true;
    }
}

bool TMailSlot::HasWaiting() const {
    if (ownFd_ < 0)
        return false;
    ssize_t size;
    do
        size = ::recv(ownFd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    while (size < 0 && errno == EINTR);
    // A zero-length datagram peeks as size 0 and still counts as waiting; an error (EAGAIN when
    // the queue is empty) means none.
    return size >= 0;
}

void TMailSlot::WaitReadable(int timeoutMs) const {
    if (ownFd_ < 0) {
        // Sleeping keeps a polling loop's pace the same whether or not the own slot exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    // The poll result is ignored: a wake, a timeout and an interruption all return, and Read or
    // HasWaiting then tells whether anything came.
    pollfd fd{ownFd_, POLLIN, 0};
    (void)::poll(&fd, 1, timeoutMs);
}
