/*
 * Creates a pseudo-terminal pair, keeps the master descriptor as the device's end, and can publish
 * the slave under a name in a folder. Open must succeed first, because LinkComName links to the
 * slave path that Open records; the destructor removes that link and closes the master.
 */
#include "PtyEndpoint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}
}  // namespace

TPtyEndpoint::~TPtyEndpoint() {
    if (!linkPath_.empty())
        ::unlink(linkPath_.c_str());
    if (fd_ >= 0)
        ::close(fd_);
}

bool TPtyEndpoint::Open(std::string& error) {
    // Non-blocking, so reading the master returns at once when nothing was sent, and O_NOCTTY
    // keeps it from becoming this process's controlling terminal.
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = SystemError("cannot create a pseudo-terminal");
        return false;
    }
    if (::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) {
        error = SystemError("cannot unlock the pseudo-terminal");
        return false;
    }
    char name[128];
    if (::ptsname_r(fd_, name, sizeof name) != 0) {
        error = SystemError("cannot name the pseudo-terminal");
        return false;
    }
    slavePath_ = name;
    // The slave keeps its settings while the master is open.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = SystemError("cannot open " + slavePath_);
        return false;
    }
    termios tio{};
    // Raw mode turns off echo and line editing; if the settings cannot be read the slave is left
    // as it is and Open still succeeds.
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
    return true;
}

bool TPtyEndpoint::LinkComName(const std::string& folder, const std::string& name,
                               std::string& error) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = SystemError("cannot create the device-map folder " + folder);
        return false;
    }
    const std::string path = folder + "/" + name;
    struct stat st {};
    // lstat examines the name itself rather than its target, so a dangling link to an earlier
    // pseudo-terminal is still found and replaced.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = path + " exists and is not a link; not replaced";
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::symlink(slavePath_.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot create the link " + path);
        return false;
    }
    linkPath_ = path;
    return true;
}
