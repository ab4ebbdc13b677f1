/*
 * Turns a device-map folder's links and the ports present into a plan of names, then writes the
 * plan's new names as symbolic links. ReadLinks gives each folder entry with its target resolved
 * against the folder and normalized. Plan matches each target against a present port's by-id,
 * by-path and map paths, and gives every unmatched port that has a stable path the lowest COM
 * number not yet taken. Write touches only the plan's New entries, so kept and absent links stay
 * as the folder has them.
 */
#include "PortPinner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "comm/SerialDeviceMap.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// The number of a port name "COMn" (any letter case), or 0.
int PortNumber(const std::string& name) {
    // A name shorter than four characters or without the COM prefix gives 0; only the prefix is
    // uppercased, so "com7" gives 7.
    if (name.size() < 4 || UpperAscii(name.substr(0, 3)) != "COM")
        return 0;
    const std::string digits = name.substr(3);
    // More than six digits is refused so that std::stoi cannot overflow an int; "COM0012" gives 12
    // and "COM12x" gives 0.
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(digits);
}

// Lexical only, with no link followed: "/a/./b" and "/a/x/../b" both become "/a/b", so Plan
// compares spellings of paths, not the files they reach.
std::string Normal(const std::string& path) {
    return fs::path(path).lexically_normal().string();
}

bool IsBuiltInPort(const TPortFacts& port) {
    const std::string name = fs::path(port.MapPath).filename().string();
    // With a file name shorter than four characters, compare returns non-zero, so the port does
    // not count as built-in.
    return name.compare(0, 4, "ttyS") == 0;
}

}  // namespace

const char* TPortPinner::StateText(TState state) {
    switch (state) {
        case TState::Kept:
            return "kept";
        case TState::New:
            return "new";
        case TState::Absent:
            return "absent";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::vector<std::pair<std::string, std::string>> TPortPinner::ReadLinks(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> links;
    for (const auto& [name, path] : TSerialDeviceMap::ReadFolder(folder)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) {
            // Not a link: left alone, but its name stays taken.
            links.emplace_back(name, std::string());
            continue;
        }
        // A relative target counts from the link's own folder: folder "/etc/m" with target "../x"
        // becomes "/etc/m/../x", which Normal turns into "/etc/x".
        if (target.is_relative())
            target = fs::path(folder) / target;
        links.emplace_back(name, Normal(target.string()));
    }
    return links;
}

// Example: an adapter with both a by-id and a by-path link but no serial number is pinned by its
// by-path link.
std::string TPortPinner::StablePath(const TPortFacts& port) {
    if (!port.ById.empty() && !port.Serial.empty())
        return port.ById;
    if (!port.ByPath.empty())
        return port.ByPath;
    if (!port.ById.empty())
        return port.ById;
    if (IsBuiltInPort(port))
        return port.MapPath;
    return {};
}

TPortPinner::TPlan TPortPinner::Plan(const std::vector<std::pair<std::string, std::string>>& links,
                                     const std::vector<TPortFacts>& present) {
    TPlan plan;
    // A claimed port matches no later link, so of two links that lead to one adapter only the
    // first is Kept and the second stays Absent.
    std::vector<bool> claimed(present.size(), false);
    std::set<int> taken;
    for (const auto& [name, target] : links) {
        // A name that is not COMn adds 0, which the numbering below never hands out because it
        // starts at 1.
        taken.insert(PortNumber(name));
        if (target.empty())
            continue;
        // Starts as Absent with no device; only a match below changes it to Kept.
        TEntry entry{name, target, {}, TState::Absent};
        for (size_t i = 0; i < present.size(); ++i) {
            const TPortFacts& port = present[i];
            if (claimed[i])
                continue;
            // Any of the three spellings may match, so both a link written by an earlier pin and a
            // link straight to the device file are recognised.
            for (const std::string& path : {port.ById, port.ByPath, port.MapPath}) {
                if (!path.empty() && Normal(path) == target) {
                    claimed[i] = true;
                    entry.Device = port.Device;
                    entry.State = TState::Kept;
                    break;
                }
            }
            // Stops the search once this link has claimed a port.
            if (claimed[i])
                break;
        }
        plan.Entries.push_back(entry);
    }
    // next is never reset and every number given is added to taken: with COM1 and COM3 in the
    // folder, two new ports get COM2 and COM4.
    int next = 1;
    for (size_t i = 0; i < present.size(); ++i) {
        if (claimed[i])
            continue;
        const std::string stable = StablePath(present[i]);
        if (stable.empty()) {
            // Such a port gets no name and uses up no number.
            plan.Unpinnable.push_back(present[i].MapPath);
            continue;
        }
        while (taken.count(next))
            ++next;
        taken.insert(next);
        plan.Entries.push_back(
            {"COM" + std::to_string(next), Normal(stable), present[i].Device, TState::New});
    }
    // Kept and Absent entries come in folder order and New ones in present order; the sort merges
    // them into port order.
    std::sort(plan.Entries.begin(), plan.Entries.end(), [](const TEntry& a, const TEntry& b) {
        return TSerialDeviceMap::NameLess(a.Name, b.Name);
    });
    return plan;
}

bool TPortPinner::Write(const std::string& folder, const TPlan& plan, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories also succeeds when the folder already exists; the is_directory check
    // catches a path that exists but is something else.
    if (ec || !fs::is_directory(folder, ec)) {
        *error = "cannot create the folder \"" + folder + "\"" + (ec ? ": " + ec.message() : "");
        return false;
    }
    for (const TEntry& entry : plan.Entries) {
        if (entry.State != TState::New)
            continue;
        const std::string path = folder + "/" + entry.Name;
        // The temporary link is made in the same folder so that rename can replace the final name
        // atomically. A leftover from an earlier failed run is removed first, because symlink
        // refuses an existing path.
        const std::string temporary = folder + "/." + entry.Name + ".new";
        ::unlink(temporary.c_str());
        // The message is built before the cleanup unlink, so errno still holds the reason for the
        // failed call.
        if (::symlink(entry.Target.c_str(), temporary.c_str()) != 0 ||
            ::rename(temporary.c_str(), path.c_str()) != 0) {
            *error = "cannot write \"" + path + "\": " + std::strerror(errno);
            ::unlink(temporary.c_str());
            // Stops at the first failure; links already written stay in place.
            return false;
        }
    }
    return true;
}
