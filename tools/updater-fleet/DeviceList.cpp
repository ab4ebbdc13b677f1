/*
 * Parses the fleet device list and finds devices that must not run together. Parse resets the list
 * and hands every line to ParseLine. ParseLine strips the comment, splits the fields, checks the
 * name and refuses a repeated one, then lets ParseLink fill the link. Problems go through AddError
 * with their line number, and only the first kMaxErrors are kept. Conflicts then works on the
 * parsed devices, keyed by serial device, local UDP port and whole link.
 */
#include "DeviceList.h"

#include <filesystem>
#include <map>

#include "comm/SerialDeviceMap.h"
#include "platform/FileNames.h"
#include "platform/IPv4Address.h"
#include "platform/Text.h"

namespace {

// These forms are quoted in three different messages, so they read the same in each.
const char kLinkForms[] = "COMn, udp:ADDRESS:REMOTEPORT[:LOCALPORT] or tcp:ADDRESS:PORT";

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "rack-a2" passes. "-rack", "_a" and ".a" are refused by their first character, and a name of 65
// characters is refused by its length.
bool ValidName(std::string_view name) {
    if (name.empty() || name.size() > TDeviceList::kMaxNameLength || name[0] == '.' ||
        name[0] == '_' || name[0] == '-')
        return false;
    for (char c : name)
        if (!IsNameChar(c))
            return false;
    return true;
}

// Decimal digits without a leading zero, from low to high.
bool ParseNumber(std::string_view text, int low, int high, int& value) {
    // Five digits keep n at most 99999, far inside int. Leading zeros are refused, so "COM03" and
    // port "080" fail while "0" still reaches the range test.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return false;
    int n = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high)
        return false;
    value = n;
    return true;
}

// Only blanks and tabs separate fields. Runs of them count as one, so no field is ever empty.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

std::string TFleetLink::Text() const {
    switch (Kind) {
        case TKind::Serial:
            // The port was stored exactly as written, so it round-trips unchanged.
            return ComPort;
        case TKind::Udp:
            return Format("udp:%s:%d", Address.c_str(), RemotePort) +
                   (LocalPort ? Format(":%d", LocalPort) : std::string());
        case TKind::Tcp:
            return Format("tcp:%s:%d", Address.c_str(), RemotePort);
    }
    // This is reached only for a value outside the three kinds.
    return {};
}

std::string TDeviceList::MappedSerialDevice(const std::string& port) {
    const std::string device = TSerialDeviceMap::DevicePath(port);
    if (device.empty())
        return {};
    std::error_code ec;
    // Following every link makes two names mapped to different links of one device give the same
    // key. If canonicalisation fails, for example when the device is absent, the mapped path is
    // used as it is.
    const std::filesystem::path canonical = std::filesystem::canonical(device, ec);
    return ec ? device : canonical.string();
}

bool TDeviceList::Load(const std::string& path) {
    std::string text, reason;
    if (!ReadWholeFile(path, text, &reason)) {
        // Devices from an earlier Load are cleared, so a failed read never leaves a stale list.
        devices_.clear();
        errors_ = {Format("cannot read the device list \"%s\": %s", path.c_str(), reason.c_str())};
        return false;
    }
    return Parse(text);
}

bool TDeviceList::Parse(std::string_view text) {
    devices_.clear();
    errors_.clear();
    errorCount_ = 0;
    // Every line is counted, blank and comment lines included, so messages match the file's line
    // numbers.
    int number = 0;
    for (const std::string& line : SplitLines(text))
        ParseLine(line, ++number);
    // With 25 problems, the first 20 are listed followed by "... and 5 more problems".
    if (errorCount_ > kMaxErrors)
        errors_.push_back(Format("... and %zu more problems", errorCount_ - kMaxErrors));
    // The "no device" error is added only when nothing else went wrong, so a list of bad lines
    // reports just those lines.
    if (errorCount_ == 0 && devices_.empty())
        errors_.push_back(
            "the device list names no device: write one a line, a name, then its link (" +
            std::string(kLinkForms) + ")");
    return errors_.empty();
}

void TDeviceList::AddError(int line, const std::string& text) {
    // errorCount_ counts every problem, while errors_ keeps only the first kMaxErrors.
    if (++errorCount_ <= kMaxErrors)
        errors_.push_back(Format("line %d: ", line) + text);
}

void TDeviceList::ParseLine(std::string_view line, int number) {
    // A "#" anywhere cuts the rest of the line, so neither a name nor a link can contain one.
    const size_t comment = line.find('#');
    if (comment != std::string_view::npos)
        line = line.substr(0, comment);
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.empty())
        return;
    if (fields.size() == 1)
        return AddError(number,
                        Quoted(fields[0]) + " needs a name, then its link (" + kLinkForms + ")");
    if (fields.size() > 2)
        return AddError(number,
                        Format("more than a name and a link: %s", Quoted(Trim(line)).c_str()));
    TFleetDevice device;
    device.Name = std::string(fields[0]);
    device.Line = number;
    if (!ValidName(device.Name))
        return AddError(number, Format("the name %s may hold only letters, digits, \".\", \"_\" "
                                       "and \"-\", must begin with a letter or a digit and have "
                                       "at most %zu characters",
                                       Quoted(device.Name).c_str(), kMaxNameLength));
    // The name is checked before the link is parsed. A line refused for its link never enters
    // devices_, so a later line may reuse its name.
    for (const TFleetDevice& other : devices_)
        if (SameText(other.Name, device.Name))
            return AddError(number, Format("the name %s is already used on line %d",
                                           Quoted(device.Name).c_str(), other.Line));
    std::string error;
    if (!ParseLink(fields[1], device.Link, error))
        return AddError(number, error);
    devices_.push_back(std::move(device));
}

bool TDeviceList::ParseLink(std::string_view text, TFleetLink& link, std::string& error) const {
    const auto refuse = [&](const std::string& why) {
        error = why;
        return false;
    };
    // A prefix of any case is caught here, so "com3" gets the request for capitals instead of the
    // generic link message. "COM" alone falls through to the link forms.
    if (text.size() > 3 && SameText(text.substr(0, 3), "COM")) {
        int n = 0;
        if (text.substr(0, 3) != "COM")
            return refuse(Format("write the serial port %s in capitals: COM%s",
                                 Quoted(text).c_str(), std::string(text.substr(3)).c_str()));
        // "COM3" gives 3. "COM0", "COM257" and "COM03" are refused.
        if (!ParseNumber(text.substr(3), 1, 256, n))
            return refuse(Format("%s is not a serial port: write COM and a number from 1 to 256",
                                 Quoted(text).c_str()));
        link.Kind = TFleetLink::TKind::Serial;
        link.ComPort = std::string(text);
        return true;
    }
    const std::vector<std::string> parts = Split(text, ':');
    const std::string scheme = LowerAscii(parts[0]);
    // Kind is set before the address and ports are checked. A refused line's device is dropped by
    // ParseLine, so the partly filled link is never kept.
    if (scheme == "udp" && (parts.size() == 3 || parts.size() == 4)) {
        link.Kind = TFleetLink::TKind::Udp;
    } else if (scheme == "tcp" && parts.size() == 3) {
        link.Kind = TFleetLink::TKind::Tcp;
    } else if (scheme == "udp" || scheme == "tcp") {
        return refuse(
            Format("%s is not a link: write %s", Quoted(text).c_str(),
                   scheme == "udp" ? "udp:ADDRESS:REMOTEPORT[:LOCALPORT]" : "tcp:ADDRESS:PORT"));
    } else {
        return refuse(Format("%s is not a link: write %s", Quoted(text).c_str(), kLinkForms));
    }
    const auto address = ParseIPv4(parts[1]);
    if (!address)
        return refuse(
            Format("%s is not an IPv4 address (four numbers from 0 to 255 joined by "
                   "\".\")",
                   Quoted(parts[1]).c_str()));
    // Rewriting the address from its parsed numbers gives every spelling of one address the same
    // text, which the Conflicts keys compare.
    link.Address =
        Format("%u.%u.%u.%u", (*address)[0], (*address)[1], (*address)[2], (*address)[3]);
    for (size_t i = 2; i < parts.size(); ++i) {
        int port = 0;
        if (!ParseNumber(parts[i], 1, 65535, port))
            return refuse(
                Format("the port %s is not a number from 1 to 65535", Quoted(parts[i]).c_str()));
        (i == 2 ? link.RemotePort : link.LocalPort) = port;
    }
    return true;
}

std::vector<std::string> TDeviceList::Conflicts(const TSerialResolver& resolve) const {
    std::vector<std::string> conflicts;
    // The first device of each key; a later one with the same key conflicts with it.
    std::map<std::string, const TFleetDevice*> serial, localPorts, links;
    const auto pair = [](const TFleetDevice& a, const TFleetDevice& b) {
        return Format("lines %d and %d: %s and %s", a.Line, b.Line, a.Name.c_str(), b.Name.c_str());
    };
    for (const TFleetDevice& device : devices_) {
        const TFleetLink& link = device.Link;
        if (link.Kind == TFleetLink::TKind::Serial) {
            // Without a resolver, or when the map has no device for a port, the port name itself
            // is the key.
            const std::string path = resolve ? resolve(link.ComPort) : std::string();
            const std::string key = path.empty() ? link.ComPort : path;
            const auto [it, fresh] = serial.emplace(key, &device);
            if (fresh)
                continue;
            const TFleetDevice& first = *it->second;
            // Matching names mean the same port was listed twice. Otherwise two different names
            // lead to one device, and the message names both names and the device.
            if (first.Link.ComPort == link.ComPort)
                conflicts.push_back(pair(first, device) + Format(" would share the serial port %s",
                                                                 link.ComPort.c_str()));
            else
                conflicts.push_back(
                    pair(first, device) +
                    Format(" would share one serial port: %s and %s both lead to %s",
                           first.Link.ComPort.c_str(), link.ComPort.c_str(), path.c_str()));
            continue;
        }
        // Local port 0 leaves the choice to the system, so only named local ports can clash.
        if (link.Kind == TFleetLink::TKind::Udp && link.LocalPort != 0) {
            const auto [it, fresh] = localPorts.emplace(std::to_string(link.LocalPort), &device);
            if (!fresh)
                conflicts.push_back(pair(*it->second, device) +
                                    Format(" would share the local UDP port %d", link.LocalPort));
        }
        // The kind is part of the key, so UDP and TCP to the same address and port differ. A UDP
        // device is tested on both its local port and its link, so one pair can give two
        // conflicts.
        const std::string key =
            Format("%s:%s:%d", link.Kind == TFleetLink::TKind::Udp ? "udp" : "tcp",
                   link.Address.c_str(), link.RemotePort);
        const auto [it, fresh] = links.emplace(key, &device);
        if (!fresh)
            conflicts.push_back(pair(*it->second, device) +
                                Format(" are one device (%s), which must not be updated twice "
                                       "at once",
                                       key.c_str()));
    }
    return conflicts;
}
