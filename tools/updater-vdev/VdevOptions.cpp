#include "VdevOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"

const char kVdevUsage[] =
    "Usage: updater-vdev [OPTIONS]\n"
    "A virtual device for Updater: plays the running firmware (report mode), the boot monitor,\n"
    "the mini boot and the ROM boot loader over a pseudo-terminal, UDP or TCP on 127.0.0.1.\n"
    "\n"
    "Transports (at least one; all share the one device):\n"
    "  --pty                 create a pseudo-terminal pair; the slave path is printed\n"
    "  --com NAME            with --pty: link NAME (COM1..COM256) to the slave in the device map\n"
    "  --device-map DIR      device-map folder for --com (default: $UPDATER_DEVICEMAP)\n"
    "  --udp PORT            UDP on 127.0.0.1:PORT, answering the sender (0: any free port)\n"
    "  --tcp PORT            TCP on 127.0.0.1:PORT, one client at a time; further clients wait\n"
    "                        in the listen queue until the current one disconnects (0: any)\n"
    "  --port-file FILE      once ready, write \"pty PATH\", \"udp PORT\", \"tcp PORT\" lines\n"
    "\n"
    "Identity (hexadecimal values take plain digits or a 0x prefix):\n"
    "  --type N              device type reported by \"DEV\" and command 15 (1..255, default 12)\n"
    "  --id HEX              device ID: 14 digits (the CRC is appended) or 16 digits as given\n"
    "  --revision N          board revision (0..255, default 3)\n"
    "  --version HEX         firmware version word (default 0100)\n"
    "  --checksum HEX        firmware checksum until the flash is reprogrammed (default 0000)\n"
    "  --boot-checksum HEX   boot checksum reported by the mini boot (default 1A2B)\n"
    "  --flags HEX           device flag word (default 0001)\n"
    "  --inputs HEX          input states, bit n = input n (default 0005)\n"
    "  --components LIST     detected component numbers, e.g. 1,2,5 (default 1,2; \"none\")\n"
    "  --jtag-idcode HEX     IDCODE of the logic device on the JTAG chain (default 0A12B0DD)\n"
    "  --start MODE          firmware | monitor | rom (default firmware)\n"
    "  --no-monitor          the boot monitor is missing: the firmware's restart lands in the\n"
    "                        ROM boot loader\n"
    "  --prompt MS           the firmware sends \"?\" CR LF every MS milliseconds (older terminal\n"
    "                        firmware, for the \"%t=r\" test)\n"
    "  --ram-map FILE        take the RAM window base and checksum length from RamMapping.ini\n"
    "  --flash-base HEX      flash base address (default 0)\n"
    "  --flash-size N        flash size in bytes (default 2097152, at most 16 MiB)\n"
    "  --unlock-code TEXT    code the ROM boot loader's \"U\" command accepts (default 09762)\n"
    "\n"
    "Faults:\n"
    "  --nak-line N[:TIMES]  refuse line N of every image transfer TIMES times (default 1)\n"
    "  --nak-rate R          refuse each image line with probability R (0..1)\n"
    "  --seed N              seed of the random faults (default 1)\n"
    "  --refuse-commands     answer every command record with \".0\"\n"
    "  --silent-after N      answer the first N commands, then nothing\n"
    "  --garbage             send noise before every reply\n"
    "  --drop-after N        close the TCP connection after N commands\n"
    "  --corrupt-ram         store one byte of every boot upload wrong\n"
    "  --erase-progress N    send progress records 24/25 (N steps) before acknowledging the\n"
    "                        programming start\n"
    "\n"
    "Logging:\n"
    "  --log FILE            write the log to FILE instead of standard error\n"
    "  --verbose             log every image line too\n"
    "  --quiet               log nothing but the summary\n"
    "  --help                this text\n"
    "\n"
    "SIGINT or SIGTERM ends it cleanly; a one-line summary goes to standard output.\n"
    "Exit status: 0 normal end, 1 a transport could not be opened, 2 bad options.\n";

namespace {

bool ParseDecimal(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 12)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = std::stoull(text);
    return value <= max;
}

bool ParseHex(std::string text, uint64_t max, uint64_t& value) {
    if (text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0))
        text = text.substr(2);
    if (text.empty() || text.size() > 8)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    value = std::stoull(text, nullptr, 16);
    return value <= max;
}

bool ParseRate(const std::string& text, double& rate) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    rate = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

bool ParseId(const std::string& text, TVdevOptions& options) {
    if (text.size() != 14 && text.size() != 16)
        return false;
    std::array<uint8_t, 8> id{};
    for (size_t i = 0; i < text.size(); i += 2) {
        uint64_t byte = 0;
        if (!ParseHex(text.substr(i, 2), 0xFF, byte))
            return false;
        id[i / 2] = static_cast<uint8_t>(byte);
    }
    if (text.size() == 14) {
        id = WithIdCrc(id);
    } else if (!IsValidDeviceID(UpperAscii(text))) {
        options.Warnings.push_back("the device ID " + text +
                                   " has no valid 1-Wire CRC (or is all zero); the program "
                                   "will refuse it");
    }
    options.Device.Id = id;
    return true;
}

bool ParseComponents(const std::string& text, std::set<uint16_t>& components) {
    components.clear();
    if (text == "none")
        return true;
    for (const std::string& field : Split(text, ',')) {
        uint64_t n = 0;
        if (!ParseDecimal(field, 0xFFFF, n))
            return false;
        components.insert(static_cast<uint16_t>(n));
    }
    return true;
}

bool ReadRamMap(const std::string& file, TDeviceConfig& device, std::string& error) {
    if (!FileExists(file)) {
        error = "RAM map file \"" + file + "\" does not exist";
        return false;
    }
    IniFile ini(ResolvePath(file));
    const auto read = [&](const char* key, uint32_t fallback) {
        return static_cast<uint32_t>(ini.ReadInteger("INFO", key, static_cast<int32_t>(fallback)));
    };
    const uint32_t base = read("MAP_RAM_ITVECTORS_START", 0x40000000u);
    const uint32_t end = read("MAP_FUNC_BOOTEXT2MINI_END", 0x400074FFu);
    if (end < base || end - base >= TDeviceConfig::kRamWindow) {
        error =
            "RAM map: MAP_FUNC_BOOTEXT2MINI_END must lie within 32768 bytes above "
            "MAP_RAM_ITVECTORS_START";
        return false;
    }
    device.RamBase = base;
    device.RamSumLength = end - base + 1;
    return true;
}

bool ValidComName(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return false;
    uint64_t n = 0;
    return ParseDecimal(name.substr(3), 256, n) && n >= 1 && name[3] != '0';
}

}  // namespace

bool ParseVdevOptions(const std::vector<std::string>& args, const std::string& deviceMapDefault,
                      TVdevOptions& options, std::string& error) {
    TDeviceConfig& d = options.Device;
    static const std::map<std::string, bool> kTakesValue = {
        {"--pty", false},
        {"--com", true},
        {"--device-map", true},
        {"--udp", true},
        {"--tcp", true},
        {"--port-file", true},
        {"--type", true},
        {"--id", true},
        {"--revision", true},
        {"--version", true},
        {"--checksum", true},
        {"--boot-checksum", true},
        {"--flags", true},
        {"--inputs", true},
        {"--components", true},
        {"--jtag-idcode", true},
        {"--start", true},
        {"--no-monitor", false},
        {"--prompt", true},
        {"--ram-map", true},
        {"--flash-base", true},
        {"--flash-size", true},
        {"--unlock-code", true},
        {"--nak-line", true},
        {"--nak-rate", true},
        {"--seed", true},
        {"--refuse-commands", false},
        {"--silent-after", true},
        {"--garbage", false},
        {"--drop-after", true},
        {"--corrupt-ram", false},
        {"--erase-progress", true},
        {"--log", true},
        {"--verbose", false},
        {"--quiet", false},
        {"--help", false},
    };
    std::string ramMap;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        const size_t eq = name.find('=');
        bool inlineValue = false;
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (name == "-h")
            name = "--help";
        const auto known = kTakesValue.find(name);
        if (known == kTakesValue.end()) {
            error = "unknown option \"" + args[i] + "\"";
            return false;
        }
        if (known->second && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!known->second && inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        uint64_t n = 0;
        const auto bad = [&](const char* what) {
            error = "option " + name + ": \"" + value + "\" is not " + what;
            return false;
        };
        if (name == "--pty") {
            options.Pty = true;
        } else if (name == "--com") {
            if (!ValidComName(value))
                return bad("a port name COM1..COM256");
            options.ComName = value;
        } else if (name == "--device-map") {
            options.DeviceMap = value;
        } else if (name == "--udp" || name == "--tcp") {
            if (!ParseDecimal(value, 65535, n))
                return bad("a port number 0..65535");
            (name == "--udp" ? options.UdpPort : options.TcpPort) = static_cast<int>(n);
        } else if (name == "--port-file") {
            options.PortFile = value;
        } else if (name == "--type") {
            if (!ParseDecimal(value, 255, n) || n == 0)
                return bad("a device type 1..255");
            d.DeviceType = static_cast<uint16_t>(n);
        } else if (name == "--id") {
            if (!ParseId(value, options))
                return bad("14 or 16 hexadecimal digits");
        } else if (name == "--revision") {
            if (!ParseDecimal(value, 255, n))
                return bad("a revision 0..255");
            d.BoardRevision = static_cast<uint8_t>(n);
        } else if (name == "--version" || name == "--checksum" || name == "--boot-checksum" ||
                   name == "--flags" || name == "--inputs") {
            if (!ParseHex(value, 0xFFFF, n))
                return bad("a hexadecimal value 0..FFFF");
            const uint16_t v = static_cast<uint16_t>(n);
            if (name == "--version")
                d.Version = v;
            if (name == "--checksum")
                d.FirmwareChecksum = v;
            if (name == "--boot-checksum")
                d.BootChecksum = v;
            if (name == "--flags")
                d.Flags = v;
            if (name == "--inputs")
                d.Inputs = v;
        } else if (name == "--components") {
            if (!ParseComponents(value, d.Components))
                return bad("a comma-separated list of numbers 0..65535, or none");
        } else if (name == "--jtag-idcode") {
            if (!ParseHex(value, 0xFFFFFFFF, n))
                return bad("a hexadecimal value 0..FFFFFFFF");
            d.JtagIdcode = static_cast<uint32_t>(n);
        } else if (name == "--start") {
            if (value == "firmware")
                d.Start = TStartMode::Firmware;
            else if (value == "monitor")
                d.Start = TStartMode::Monitor;
            else if (value == "rom")
                d.Start = TStartMode::RomLoader;
            else
                return bad("firmware, monitor or rom");
        } else if (name == "--no-monitor") {
            d.HasMonitor = false;
        } else if (name == "--prompt") {
            if (!ParseDecimal(value, 60000, n) || n < 10)
                return bad("a period of 10..60000 ms");
            d.PromptMs = static_cast<uint32_t>(n);
        } else if (name == "--ram-map") {
            ramMap = value;
        } else if (name == "--flash-base") {
            if (!ParseHex(value, 0xFFFFFFFF, n))
                return bad("a hexadecimal address");
            d.FlashBase = static_cast<uint32_t>(n);
        } else if (name == "--flash-size") {
            if (!ParseDecimal(value, 16u << 20, n) || n == 0)
                return bad("a size 1..16777216");
            d.FlashSize = static_cast<uint32_t>(n);
        } else if (name == "--unlock-code") {
            if (value.empty() || value.find(' ') != std::string::npos)
                return bad("a code without blanks");
            d.UnlockCode = value;
        } else if (name == "--nak-line") {
            const size_t colon = value.find(':');
            uint64_t times = 1;
            if (!ParseDecimal(value.substr(0, colon), 0xFFFFFFFF, n) || n == 0 ||
                (colon != std::string::npos &&
                 (!ParseDecimal(value.substr(colon + 1), 100000, times) || times == 0)))
                return bad("N or N:TIMES with N >= 1 and TIMES 1..100000");
            d.NakLine = static_cast<uint32_t>(n);
            d.NakTimes = static_cast<uint32_t>(times);
        } else if (name == "--nak-rate") {
            if (!ParseRate(value, d.NakRate))
                return bad("a probability 0..1");
            if (d.NakRate >= 1.0)
                options.Warnings.push_back("--nak-rate 1 refuses every image line");
        } else if (name == "--seed") {
            if (!ParseDecimal(value, 0xFFFFFFFF, n))
                return bad("a number 0..4294967295");
            d.Seed = static_cast<uint32_t>(n);
        } else if (name == "--refuse-commands") {
            d.RefuseCommands = true;
        } else if (name == "--silent-after" || name == "--drop-after") {
            if (!ParseDecimal(value, 1ull << 40, n))
                return bad("a command count");
            (name == "--silent-after" ? d.SilentAfter : d.DropAfter) = static_cast<int64_t>(n);
        } else if (name == "--garbage") {
            d.Garbage = true;
        } else if (name == "--corrupt-ram") {
            d.CorruptRam = true;
        } else if (name == "--erase-progress") {
            if (!ParseDecimal(value, 1000, n))
                return bad("a step count 0..1000");
            d.EraseProgress = static_cast<uint16_t>(n);
        } else if (name == "--log") {
            options.LogFile = value;
        } else if (name == "--verbose") {
            d.Verbose = true;
        } else if (name == "--quiet") {
            options.Quiet = true;
        } else if (name == "--help") {
            options.Help = true;
        }
    }
    if (options.Help)
        return true;
    if (!ramMap.empty() && !ReadRamMap(ramMap, d, error))
        return false;
    if (!options.Pty && options.UdpPort < 0 && options.TcpPort < 0) {
        error = "no transport: give --pty, --udp PORT or --tcp PORT";
        return false;
    }
    if (!options.ComName.empty()) {
        if (!options.Pty) {
            error = "--com needs --pty";
            return false;
        }
        if (options.DeviceMap.empty())
            options.DeviceMap = deviceMapDefault;
        if (options.DeviceMap.empty()) {
            error = "--com needs --device-map DIR or $UPDATER_DEVICEMAP";
            return false;
        }
    } else if (!options.DeviceMap.empty()) {
        error = "--device-map is only used with --com";
        return false;
    }
    if (options.Quiet && d.Verbose) {
        error = "--quiet and --verbose exclude each other";
        return false;
    }
    if (d.DropAfter >= 0 && options.TcpPort < 0) {
        error = "--drop-after needs --tcp";
        return false;
    }
    if (static_cast<uint64_t>(d.FlashBase) + d.FlashSize > 0x100000000ull) {
        error = "the flash (--flash-base + --flash-size) must end below 4 GiB";
        return false;
    }
    return true;
}
