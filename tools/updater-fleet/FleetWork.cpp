/*
 * Prepares everything a fleet run keeps on disk besides its records. Open creates the work folder
 * and holds an exclusive lock on a file in it until the object is destroyed. ChooseLocalPorts is
 * static and runs first, giving each UDP device without a named port one the system picks.
 * WriteSettings then turns each device's link, its chosen port and the installation's base values
 * into that device's settings file. KeepInstallationSettings snapshots the installation's own
 * settings file, and RestoreInstallationSettings later compares the file with that snapshot and
 * puts the kept bytes back when they differ.
 */
#include "FleetWork.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "comm/ComDriverTypes.h"
#include "platform/FileNames.h"
#include "platform/Text.h"
#include "sequencer/Installation.h"

namespace {

// The file is never removed; only the flock on its open descriptor marks the folder as busy, so a
// file left behind by an earlier run blocks nothing.
constexpr const char kLockName[] = ".updater-fleet.lock";
constexpr const char kSettingsName[] = "Updater.ini";

// A UDP socket on a port the system picked, held open so that the next pick differs.
int BindAnyUdpPort(int& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The zeroed port asks bind for any free port; getsockname then reads which one the system
    // gave.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    // sin_port is in network byte order, so it is converted before it is handed back.
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// Closing the descriptor drops the flock, so another updater-fleet may use the folder from here
// on.
TFleetWork::~TFleetWork() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool TFleetWork::Open(std::string* error) {
    std::error_code ec;
    // create_directories reports no error when the folder already exists, so a second run can
    // reuse it.
    std::filesystem::create_directories(folder_, ec);
    if (ec) {
        *error = Format("cannot create the work folder \"%s\": %s", folder_.c_str(),
                        ec.message().c_str());
        return false;
    }
    const std::string lock = JoinPath(folder_, kLockName);
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) {
        *error = Format("cannot write in the work folder \"%s\": %s", folder_.c_str(),
                        std::strerror(errno));
        return false;
    }
    // LOCK_NB makes a second instance fail at once rather than wait. On failure lockFd_ stays
    // open, and the destructor closes it.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        *error = Format("another updater-fleet works in the work folder \"%s\"", folder_.c_str());
        return false;
    }
    return true;
}

std::string TFleetWork::DeviceFolder(const std::string& name) const {
    return JoinPath(folder_, name);
}

std::string TFleetWork::SettingsFile(const std::string& name) const {
    return JoinPath(DeviceFolder(name), kSettingsName);
}

bool TFleetWork::WriteSettings(const TFleetDevice& device, int localPort, const TSettings& base,
                               std::string* error) const {
    std::error_code ec;
    std::filesystem::create_directories(DeviceFolder(device.Name), ec);
    if (ec) {
        *error = Format("cannot create the folder \"%s\": %s", DeviceFolder(device.Name).c_str(),
                        ec.message().c_str());
        return false;
    }
    const TFleetLink& link = device.Link;
    const bool serial = link.Kind == TFleetLink::TKind::Serial;
    TInstallation settings;
    // A serial link takes its port from the line, and the address and remote port from the base.
    // Example: "COM3" gives ctRS232 and COM3, with RemoteIP and RemotePort copied from the
    // installation.
    settings.COMPort = serial ? link.ComPort : base.COMPort;
    settings.ConType = serial ? ctRS232 : link.Kind == TFleetLink::TKind::Udp ? ctUDP : ctTCP;
    settings.RemoteIP = serial ? base.RemoteIP : link.Address;
    settings.RemotePort = serial ? base.RemotePort : link.RemotePort;
    // ChooseLocalPorts gives 0 for serial and TCP links, and 0 falls back to the installation's
    // own local port.
    settings.LocalPort = localPort ? localPort : base.LocalPort;
    // The installation's patience with a silent device holds for every station.
    settings.ReplyTimeout = base.ReplyTimeout;
    return settings.WriteSettingsTo(SettingsFile(device.Name), error, true);
}

std::vector<int> TFleetWork::ChooseLocalPorts(const std::vector<TFleetDevice>& devices,
                                              std::string* error) {
    // Ports that lines name explicitly; an automatic pick must avoid all of them.
    std::set<int> named;
    for (const TFleetDevice& device : devices)
        if (device.Link.Kind == TFleetLink::TKind::Udp && device.Link.LocalPort)
            named.insert(device.Link.LocalPort);
    // Starts at 0 for every device, so serial and TCP entries stay 0.
    std::vector<int> ports(devices.size(), 0);
    std::vector<int> held;
    bool ok = true;
    // The loop stops at the first failed bind because ok turns false.
    for (size_t i = 0; i < devices.size() && ok; ++i) {
        const TFleetLink& link = devices[i].Link;
        if (link.Kind != TFleetLink::TKind::Udp)
            continue;
        if (link.LocalPort) {
            ports[i] = link.LocalPort;
            continue;
        }
        // A pick that another device names is held too, and picked past.
        do {
            const int fd = BindAnyUdpPort(ports[i]);
            if (fd < 0) {
                *error = Format("no free local UDP port for %s: %s", devices[i].Name.c_str(),
                                std::strerror(errno));
                ok = false;
                break;
            }
            held.push_back(fd);
        } while (named.count(ports[i]));
    }
    // The sockets are closed only after all picks, which frees the ports again for the programs to
    // bind.
    for (int fd : held)
        ::close(fd);
    return ok ? ports : std::vector<int>{};
}

void TFleetWork::KeepInstallationSettings(const std::string& path) {
    settingsPath_ = path;
    std::string bytes;
    // Any failed read, including a missing file, leaves the optional empty, which counts as "there
    // was no file".
    settingsBytes_.reset();
    if (ReadWholeFile(path, bytes))
        settingsBytes_ = std::move(bytes);
    settingsKept_ = true;
}

bool TFleetWork::RestoreInstallationSettings(std::string* error) {
    // Does nothing unless Keep ran first.
    if (!settingsKept_)
        return true;
    std::string now;
    const bool exists = ReadWholeFile(settingsPath_, now);
    // With no file at the start, only a file the programs created needs removing; an absent file
    // is already right.
    if (!settingsBytes_) {
        if (exists && ::unlink(settingsPath_.c_str()) != 0) {
            *error = Format("cannot remove \"%s\", which the programs wrote: %s",
                            settingsPath_.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    // Bytes that are unchanged are not rewritten. A missing file or different bytes are replaced
    // as a whole by the kept bytes.
    if (exists && now == *settingsBytes_)
        return true;
    return WriteFileAtomically(settingsPath_, *settingsBytes_, error);
}
