/*
 * Builds a TPortFacts for each entry of a serial device map by asking the filesystem. It records
 * the link's target, the device the entry resolves to, and matching names in the serial root's
 * by-id and by-path folders. It adds USB descriptors found by walking up from the tty's sysfs
 * device, read/write access with the group to join, and the processes under /proc holding a
 * descriptor to the device. MapPorts and PresentPorts differ only in the entries they pass to
 * Describe. Facts beyond the target and device are gathered only for ports whose device resolves,
 * and holders are found in one pass over /proc for all ports.
 */
#include "PortScanner.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Any error, such as a dangling link, gives an empty string; Describe treats an empty device as
// absent.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? std::string() : real.string();
}

// The first line of a small sysfs attribute, without its line end.
std::string Attribute(const fs::path& path) {
    // A missing or unreadable file leaves the line empty, so an attribute the device lacks comes
    // back as an empty string.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Two paths to one device: the same device number for device files, else the same file.
struct TIdentity {
    // stat follows links, so a /proc/N/fd entry is compared by what it opens. A character device
    // is identified by its device number alone, so its /dev name and a descriptor to it compare
    // equal; any other file is identified by its filesystem and inode.
    bool Character = false;
    dev_t Dev = 0;
    ino_t Ino = 0;

    static bool Of(const std::string& path, TIdentity* identity) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return false;
        identity->Character = S_ISCHR(info.st_mode);
        identity->Dev = identity->Character ? info.st_rdev : info.st_dev;
        // Ino is zero for character devices, so equality for them depends on the device number
        // only.
        identity->Ino = identity->Character ? 0 : info.st_ino;
        return true;
    }
    bool operator==(const TIdentity& other) const {
        return Character == other.Character && Dev == other.Dev && Ino == other.Ino;
    }
};

}  // namespace

TPortScanner::TPortScanner(TSerialRoots roots, std::string serialRoot)
    : roots_(std::move(roots)), serialRoot_(std::move(serialRoot)) {}

std::string TPortScanner::MapFolder() const {
    return TSerialDeviceMap::Folder(roots_);
}

std::vector<TPortFacts> TPortScanner::MapPorts() const {
    return Describe(TSerialDeviceMap::Current(roots_));
}

std::vector<TPortFacts> TPortScanner::PresentPorts() const {
    return Describe(
        TSerialDeviceMap::Generate(TSerialDeviceMap::PresentDevices(roots_), roots_.Dev));
}

std::vector<TPortFacts> TPortScanner::Describe(const TSerialDeviceMap::Entries& entries) const {
    std::vector<TPortFacts> ports;
    for (const auto& [name, path] : entries) {
        TPortFacts port;
        port.Name = name;
        port.MapPath = path;
        std::error_code ec;
        if (fs::is_symlink(path, ec))
            port.Target = fs::read_symlink(path, ec).string();
        port.Device = Canonical(path);
        port.Present = !port.Device.empty();
        if (port.Present) {
            AddStablePaths(port);
            AddUsbFacts(port);
            AddAccess(port);
        }
        ports.push_back(std::move(port));
    }
    AddHolders(ports);
    return ports;
}

void TPortScanner::AddStablePaths(TPortFacts& port) const {
    for (const char* kind : {"by-id", "by-path"}) {
        std::error_code ec;
        std::vector<std::string> links;
        // A missing by-id or by-path folder sets ec and yields no entries. Each link counts if it
        // resolves to the same path as the device.
        for (const auto& entry : fs::directory_iterator(fs::path(serialRoot_) / kind, ec))
            if (Canonical(entry.path().string()) == port.Device)
                links.push_back(entry.path().string());
        if (links.empty())
            continue;
        // Several names for one device (an adapter with two interfaces names each): the first
        // in name order, so that the choice does not move between calls.
        std::sort(links.begin(), links.end());
        (std::string(kind) == "by-id" ? port.ById : port.ByPath) = links.front();
    }
}

void TPortScanner::AddUsbFacts(TPortFacts& port) const {
    const std::string name = fs::path(port.Device).filename().string();
    // Both paths are canonical so that the prefix test below compares resolved paths;
    // class/tty/<name>/device resolves into the device tree.
    const std::string sysRoot = Canonical(roots_.Sys);
    std::string at = Canonical((fs::path(roots_.Sys) / "class/tty" / name / "device").string());
    // Up from the serial interface to the USB device that carries the descriptors, never
    // above the root of /sys.
    while (!sysRoot.empty() && !at.empty() && at.size() > sysRoot.size() &&
           at.compare(0, sysRoot.size(), sysRoot) == 0) {
        std::error_code ec;
        // The first ancestor with idVendor wins. All five descriptors are read from that same
        // folder, and any it lacks stay empty.
        if (fs::exists(fs::path(at) / "idVendor", ec)) {
            port.VendorId = Attribute(fs::path(at) / "idVendor");
            port.ProductId = Attribute(fs::path(at) / "idProduct");
            port.Manufacturer = Attribute(fs::path(at) / "manufacturer");
            port.Product = Attribute(fs::path(at) / "product");
            port.Serial = Attribute(fs::path(at) / "serial");
            return;
        }
        at = fs::path(at).parent_path().string();
    }
}

void TPortScanner::AddAccess(TPortFacts& port) const {
    // access checks against the real user and group ids, and succeeds only when both read and
    // write are allowed.
    port.CanOpen = ::access(port.Device.c_str(), R_OK | W_OK) == 0;
    if (port.CanOpen)
        return;
    struct stat info {};
    if (::stat(port.Device.c_str(), &info) != 0)
        return;
    // A group is named only when the group has both read and write permission, because joining any
    // other group would not make the port usable.
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return;
    if (const struct group* group = ::getgrgid(info.st_gid))
        port.Group = group->gr_name;
    else
        port.Group = std::to_string(info.st_gid);
}

void TPortScanner::AddHolders(std::vector<TPortFacts>& ports) const {
    std::vector<TIdentity> identities(ports.size());
    std::vector<bool> known(ports.size(), false);
    bool any = false;
    for (size_t i = 0; i < ports.size(); ++i) {
        known[i] = ports[i].Present && TIdentity::Of(ports[i].Device, &identities[i]);
        any = any || known[i];
    }
    // With no device to compare against, the scan of /proc is skipped entirely.
    if (!any)
        return;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        // Skips this tool's own process and the non-numeric entries of /proc.
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Processes of other users are closed to an ordinary user: they are skipped.
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            TIdentity identity;
            if (!TIdentity::Of(fd.path().string(), &identity))
                continue;
            for (size_t i = 0; i < ports.size(); ++i) {
                if (!known[i] || !(identity == identities[i]))
                    continue;
                auto& holders = ports[i].HeldBy;
                const int number = std::atoi(pid.c_str());
                // A process holding several descriptors to one port is listed only once.
                if (std::none_of(holders.begin(), holders.end(),
                                 [&](const TPortHolder& h) { return h.Pid == number; }))
                    holders.push_back({number, Attribute(process.path() / "comm")});
            }
        }
    }
    // Sorted by pid, because /proc is iterated in no guaranteed order.
    for (TPortFacts& port : ports)
        std::sort(port.HeldBy.begin(), port.HeldBy.end(),
                  [](const TPortHolder& a, const TPortHolder& b) { return a.Pid < b.Pid; });
}
