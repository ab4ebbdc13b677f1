/*
 * Builds the port-name-to-device map that the header describes, either by listing a map folder or
 * by generating names from the serial devices found under the dev root. Current decides which:
 * Folder picks the folder, and only when there is none does PresentDevices scan and filter the
 * devices, which Generate then orders and numbers. Both paths order names by the same natural
 * comparison, with digit runs compared by value. Every call reads the file system again, so
 * DevicePath and EnumComPorts see adapters plugged in or out since the last call.
 */
#include "comm/SerialDeviceMap.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Folds only ASCII A to Z. Any other byte, including those above 127, is compared by its unsigned
// value, so the order depends neither on the locale nor on whether char is signed.
unsigned char LowerByte(char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// -1, 0 or 1 for two runs of decimal digits by value, of any length.
int CompareDigitRuns(std::string_view a, std::string_view b) {
    // Leading zeros are dropped but one digit is kept, so a longer run is the larger number
    // without any conversion that could overflow: "007" against "10" becomes "7" against "10",
    // length 1 against 2, giving -1, while "0" and "000" both become "0" and are equal.
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Walks both names together, comparing a whole digit run at once when both sides stand at a digit,
// and one case-folded byte otherwise: "COM2" and "COM10" reach the runs "2" and "10" and return
// -1.
int NaturalCompare(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei]))
                ++ei;
            while (ej < b.size() && IsDigit(b[ej]))
                ++ej;
            int c = CompareDigitRuns(std::string_view(a).substr(i, ei - i),
                                     std::string_view(b).substr(j, ej - j));
            if (c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        unsigned char ca = LowerByte(a[i]);
        unsigned char cb = LowerByte(b[j]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // A name that is a prefix of the other sorts first, so "COM" comes before "COM1".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// The family rank of a device name in the generated map, or -1 when it is not a serial
// device, and its number.
int DeviceFamily(const std::string& name, std::string* number) {
    static const char* const kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
    for (int f = 0; f < 3; ++f) {
        std::string prefix = kFamilies[f];
        // The size test demands at least one character after the prefix, and the digit test then
        // rejects names such as "ttyS0a". None of the three prefixes begins another, so at most
        // one family matches.
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            std::string rest = name.substr(prefix.size());
            if (std::all_of(rest.begin(), rest.end(), IsDigit)) {
                *number = rest;
                return f;
            }
        }
    }
    return -1;
}

// The 8250 driver registers ttyS0..ttySn whether or not a UART answers; those without one
// report type 0 (unknown) and cannot carry data.
bool IsRealSerialPort(const std::string& name, const std::string& sysRoot) {
    // Only ttyS names are checked; ttyUSB and ttyACM devices count as present as soon as they are
    // listed.
    if (name.compare(0, 4, "ttyS") != 0)
        return true;
    std::error_code ec;
    fs::path sys = fs::path(sysRoot) / "class/tty" / name;
    // A port with no device link under the tty class is left out. A missing or unreadable type
    // file keeps the port in, so only a readable type of 0 drops a port that has a device link.
    if (!fs::exists(sys / "device", ec))
        return false;
    std::ifstream type(sys / "type");
    int value = -1;
    if (type >> value)
        return value != 0;
    return true;
}

}  // namespace

bool TSerialDeviceMap::NameLess(const std::string& a, const std::string& b) {
    // Names that NaturalCompare finds equal, such as "com1" and "COM1" or "COM01" and "COM1", fall
    // back to byte order, so the sort gets a strict order and a repeatable result.
    int c = NaturalCompare(a, b);
    return c != 0 ? c < 0 : a < b;
}

TSerialDeviceMap::Entries TSerialDeviceMap::ReadFolder(const std::string& folder) {
    Entries entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be listed yields an empty map, not a generated one, even when the
    // folder came from the environment variable.
    if (ec)
        return entries;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        // Any entry whose name holds COM counts, whatever its file type. Its path is the folder
        // joined with the name, not the target of a link.
        if (UpperAscii(name).find("COM") == std::string::npos)
            continue;
        entries.emplace_back(name, entry.path().string());
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return NameLess(x.first, y.first); });
    return entries;
}

TSerialDeviceMap::Entries TSerialDeviceMap::Generate(std::vector<std::string> deviceNames,
                                                     const std::string& devFolder) {
    struct Device {
        int family;
        std::string number;
        std::string name;
    };
    std::vector<Device> devices;
    for (auto& name : deviceNames) {
        std::string number;
        int family = DeviceFamily(name, &number);
        if (family >= 0)
            devices.push_back({family, number, name});
    }
    // Sorts by family rank (ttyS, ttyUSB, ttyACM), then by number value, then by name, so
    // duplicate names end up next to each other for unique below. "ttyS01" and "ttyS1" share a
    // number but differ in name, so both stay.
    std::sort(devices.begin(), devices.end(), [](const Device& x, const Device& y) {
        if (x.family != y.family)
            return x.family < y.family;
        int c = CompareDigitRuns(x.number, y.number);
        return c != 0 ? c < 0 : x.name < y.name;
    });
    devices.erase(std::unique(devices.begin(), devices.end(),
                              [](const Device& x, const Device& y) { return x.name == y.name; }),
                  devices.end());
    Entries entries;
    // Ports are numbered from 1 in sorted order: for ttyUSB0, ttyS1 and ttyS0 the map is COM1
    // /dev/ttyS0, COM2 /dev/ttyS1, COM3 /dev/ttyUSB0.
    for (size_t i = 0; i < devices.size(); ++i)
        entries.emplace_back("COM" + std::to_string(i + 1), devFolder + "/" + devices[i].name);
    return entries;
}

std::vector<std::string> TSerialDeviceMap::PresentDevices(const TSerialRoots& roots) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(roots.Dev, ec);
    if (ec)
        return names;
    // Directory order is arbitrary here; Generate does the sorting.
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        std::string number;
        if (DeviceFamily(name, &number) >= 0 && IsRealSerialPort(name, roots.Sys))
            names.push_back(name);
    }
    return names;
}

std::string TSerialDeviceMap::Folder(const TSerialRoots& roots) {
    const char* env = std::getenv("UPDATER_DEVICEMAP");
    // A variable that is set but empty counts as unset; a non-empty one wins even when its folder
    // does not exist.
    if (env && *env)
        return env;
    std::error_code ec;
    if (fs::is_directory(roots.DefaultMapFolder, ec))
        return roots.DefaultMapFolder;
    // An empty result tells Current to generate the map.
    return {};
}

TSerialDeviceMap::Entries TSerialDeviceMap::Current(const TSerialRoots& roots) {
    const std::string folder = Folder(roots);
    if (!folder.empty())
        return ReadFolder(folder);
    return Generate(PresentDevices(roots), roots.Dev);
}

std::string TSerialDeviceMap::DevicePath(const std::string& portName) {
    // Uses the default roots. When two entries differ only in letter case, the first in port order
    // wins.
    for (const auto& [name, path] : Current())
        if (SameText(name, portName))
            return path;
    return {};
}

void EnumComPorts(std::vector<std::string>& list) {
    // The list is cleared first, so an empty map leaves an empty list.
    list.clear();
    for (const auto& entry : TSerialDeviceMap::Current())
        list.push_back(entry.first);
}
