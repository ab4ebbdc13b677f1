/*
 * Parses the virtual device's command line into TVdevOptions with CLI11. TCommandLine builds the
 * option table, and each option's text passes through a small checker that stores the value and
 * says whether it fits; a refusal becomes a validation error naming the option and the form it
 * wants. After parsing, CheckTogether reads the RAM map file if one was named and applies the
 * rules that join options. VdevUsage builds the same table only to print its help, so parser and
 * help come from one source.
 */
#include "VdevOptions.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"

namespace {

// Digits only, and at most twelve of them, so stoull cannot overflow; signs and blanks fail, and
// e.g. "65536" fails against a max of 65535.
bool ParseDecimal(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 12)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = std::stoull(text);
    return value <= max;
}

// The 0x or 0X prefix is stripped only when something follows it, so "0x" alone fails on its x;
// one to eight digits always fit in 32 bits.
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

// strtod must take the whole text and the result must lie in 0..1, so "0.5" and "1e-3" pass while
// "0.5x", "nan" and "2" fail.
bool ParseRate(const std::string& text, double& rate) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    rate = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

// Fourteen hex digits are seven bytes completed by WithIdCrc; sixteen are kept as given, and one
// that IsValidDeviceID rejects only adds a warning, so the device can still report an ID the
// program refuses.
bool ParseId(const std::string& text, TVdevOptions& options) {
    if (text.size() != 14 && text.size() != 16)
        return false;
    std::array<uint8_t, 8> id{};
    // Each pair of characters is one byte, e.g. text starting "0A1B" gives id[0] = 0x0A and id[1]
    // = 0x1B.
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

// Any field that is empty or not a decimal up to 65535 refuses the whole list; repeated numbers
// collapse into one entry of the set.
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

// Both INFO keys fall back to 40000000 and 400074FF; RamSumLength counts both ends, so those
// defaults give 0x7500 = 29952 bytes.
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
    // end < base is tested first, so end - base cannot wrap to a huge value that slips past the
    // window check.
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

// COM followed by 1..256 with no leading zero: COM1 and COM256 pass, while COM0, COM01 and COM257
// fail.
bool ValidComName(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return false;
    uint64_t n = 0;
    return ParseDecimal(name.substr(3), 256, n) && n >= 1 && name[3] != '0';
}

// "N" or "N:TIMES", N >= 1, TIMES 1..100000 (1 when absent).
bool ParseCountTimes(const std::string& value, uint32_t& n, uint32_t& times) {
    // Without a colon, npos makes substr take the whole text and TIMES stays 1; e.g. "3:5" gives 3
    // and 5, while "0", "3:" and "3:0" fail.
    const size_t colon = value.find(':');
    uint64_t first = 0, second = 1;
    if (!ParseDecimal(value.substr(0, colon), 0xFFFFFFFF, first) || first == 0)
        return false;
    if (colon != std::string::npos &&
        (!ParseDecimal(value.substr(colon + 1), 100000, second) || second == 0))
        return false;
    n = static_cast<uint32_t>(first);
    times = static_cast<uint32_t>(second);
    return true;
}

// The option table, shared by the parser and the help text. Values are taken as text and
// checked here, so that every refusal names its option and says what it wants.
class TCommandLine {
  public:
    TCommandLine(TVdevOptions& options, std::string& ramMap);
    CLI::App App{
        "A virtual device for Updater: plays the running firmware (report mode), the boot\n"
        "monitor, the mini boot and the ROM boot loader over a pseudo-terminal, UDP or TCP on\n"
        "127.0.0.1.",
        "updater-vdev"};

  private:
    using TTake = std::function<bool(const std::string&)>;
    // An option with a value; take stores it and says whether it was right.
    void Value(const char* name, const char* type, const char* help, const char* what, TTake take);
    void Flag(const char* name, const char* help, std::function<void()> set);

    // Each option is filed under the group current when it is added, so the constructor sets
    // group_ before each block of options to give the help its headings.
    const char* group_ = "";
};

// The checker runs in CLI11's callback for the option; false is thrown as a ValidationError naming
// the option and its expected form, e.g. "\"abc\" is not a port number 0..65535".
void TCommandLine::Value(const char* name, const char* type, const char* help, const char* what,
                         TTake take) {
    const std::string option = name;
    const std::string expected = what;
    App.add_option_function<std::string>(
           name,
           [option, expected, take](const std::string& value) {
               if (!take(value))
                   throw CLI::ValidationError(option, "\"" + value + "\" is not " + expected);
           },
           help)
        ->type_name(type)
        ->group(group_);
}

void TCommandLine::Flag(const char* name, const char* help, std::function<void()> set) {
    // disable_flag_override makes a value on a flag, such as --pty=1, a parse error, which
    // ParseVdevOptions rewords as taking no value.
    App.add_flag_callback(name, std::move(set), help)->disable_flag_override()->group(group_);
}

TCommandLine::TCommandLine(TVdevOptions& o, std::string& ramMap) {
    TDeviceConfig& d = o.Device;
    App.set_help_flag("-h,--help", "this text")->group("Logging");
    App.footer(
        "Hexadecimal values take plain digits or a 0x prefix.\n"
        "SIGINT or SIGTERM ends it cleanly; a one-line summary goes to standard output.\n"
        "Exit status: 0 normal end, 1 a transport could not be opened, 2 bad options.");
    // Makes a checker for a decimal in min..max, stored into target in target's own type, e.g.
    // decimal(1, 255, d.DeviceType) refuses "0" and "256". Targets are captured by reference, so
    // the options must outlive the parse.
    const auto decimal = [](uint64_t min, uint64_t max, auto& target) {
        return [min, max, &target](const std::string& v) {
            uint64_t n = 0;
            if (!ParseDecimal(v, max, n) || n < min)
                return false;
            target = static_cast<std::remove_reference_t<decltype(target)>>(n);
            return true;
        };
    };
    // The same for hexadecimal, with no lower bound above 0.
    const auto hex = [](uint64_t max, auto& target) {
        return [max, &target](const std::string& v) {
            uint64_t n = 0;
            if (!ParseHex(v, max, n))
                return false;
            target = static_cast<std::remove_reference_t<decltype(target)>>(n);
            return true;
        };
    };

    // These options only record what was asked; CheckTogether requires at least one transport and
    // checks --com and --device-map against --pty.
    group_ = "Transports (at least one; all share the one device)";
    Flag("--pty", "create a pseudo-terminal pair; the slave path is printed",
         [&] { o.Pty = true; });
    Value("--com", "NAME", "with --pty: link NAME (COM1..COM256) in the device map",
          "a port name COM1..COM256", [&](const std::string& v) {
              // The name is stored before it is checked, but a refusal ends the parse with an
              // error.
              o.ComName = v;
              return ValidComName(v);
          });
    Value("--device-map", "DIR", "device-map folder for --com (default $UPDATER_DEVICEMAP)",
          "a folder", [&](const std::string& v) {
              o.DeviceMap = v;
              return true;
          });
    // CheckTogether reads a negative port as not given, so 0 here still counts as a transport, on
    // any free port.
    Value("--udp", "PORT", "UDP on 127.0.0.1:PORT, answering the sender (0: any free)",
          "a port number 0..65535", decimal(0, 65535, o.UdpPort));
    Value("--tcp", "PORT", "TCP on 127.0.0.1:PORT, one client at a time (0: any free)",
          "a port number 0..65535", decimal(0, 65535, o.TcpPort));
    Value("--port-file", "FILE", "once ready, write \"pty PATH\", \"udp PORT\", \"tcp PORT\" lines",
          "a file name", [&](const std::string& v) {
              o.PortFile = v;
              return true;
          });

    group_ = "Identity";
    Value("--type", "N", "device type of \"DEV\" and command 15 (1..255, default 12)",
          "a device type 1..255", decimal(1, 255, d.DeviceType));
    Value("--id", "HEX", "device ID: 14 digits (CRC appended) or 16 as given",
          "14 or 16 hexadecimal digits", [&](const std::string& v) { return ParseId(v, o); });
    Value("--revision", "N", "board revision (0..255, default 3)", "a revision 0..255",
          decimal(0, 255, d.BoardRevision));
    Value("--version", "HEX", "firmware version word (default 0100)", "a hexadecimal value 0..FFFF",
          hex(0xFFFF, d.Version));
    Value("--checksum", "HEX", "firmware checksum until the flash is programmed (0000)",
          "a hexadecimal value 0..FFFF", hex(0xFFFF, d.FirmwareChecksum));
    Value("--boot-checksum", "HEX", "boot checksum reported by the mini boot (default 1A2B)",
          "a hexadecimal value 0..FFFF", hex(0xFFFF, d.BootChecksum));
    Value("--flags", "HEX", "device flag word (default 0001)", "a hexadecimal value 0..FFFF",
          hex(0xFFFF, d.Flags));
    Value("--inputs", "HEX", "input states, bit n = input n (default 0005)",
          "a hexadecimal value 0..FFFF", hex(0xFFFF, d.Inputs));
    Value("--components", "LIST", "detected components, e.g. 1,2,5 (default 1,2; \"none\")",
          "a comma-separated list of numbers 0..65535, or none",
          [&](const std::string& v) { return ParseComponents(v, d.Components); });
    Value("--jtag-idcode", "HEX", "IDCODE of the device on the JTAG chain (default 0A12B0DD)",
          "a hexadecimal value 0..FFFFFFFF", hex(0xFFFFFFFF, d.JtagIdcode));
    Value("--start", "MODE", "firmware | monitor | rom (default firmware)",
          "firmware, monitor or rom", [&](const std::string& v) {
              if (v == "firmware")
                  d.Start = TStartMode::Firmware;
              else if (v == "monitor")
                  d.Start = TStartMode::Monitor;
              else if (v == "rom")
                  d.Start = TStartMode::RomLoader;
              else
                  return false;
              return true;
          });
    Flag("--no-monitor", "no boot monitor: a restart lands in the ROM boot loader",
         [&] { d.HasMonitor = false; });
    Value("--prompt", "MS", "the firmware prompts \"?\" CR LF every MS ms (older firmware)",
          "a period of 10..60000 ms", decimal(10, 60000, d.PromptMs));
    Value("--ram-map", "FILE", "RAM window base and checksum length from RamMapping.ini",
          "a file name", [&](const std::string& v) {
              ramMap = v;
              return true;
          });
    Value("--flash-base", "HEX", "flash base address (default 0)", "a hexadecimal address",
          hex(0xFFFFFFFF, d.FlashBase));
    // 16u << 20 is 16777216 bytes, the 16 MiB limit; base plus size is checked against 4 GiB in
    // CheckTogether.
    Value("--flash-size", "N", "flash size in bytes (default 2097152, at most 16 MiB)",
          "a size 1..16777216", decimal(1, 16u << 20, d.FlashSize));
    Value("--unlock-code", "TEXT", "code the ROM boot loader's \"U\" accepts (default 09762)",
          "a code without blanks", [&](const std::string& v) {
              d.UnlockCode = v;
              // Empty codes and codes with blanks are refused, because the ROM loader splits "U
              // <code>" on blanks and wants exactly two words.
              return !v.empty() && v.find(' ') == std::string::npos;
          });

    group_ = "Timing (what a real device and its wire take)";
    Value("--reply-delay", "US", "each reply leaves US microseconds after its line came",
          "a time 0..1000000 us", decimal(0, 1000000, o.ReplyDelayUs));
    Value("--baud", "N", "on the pty, bytes take as long as on a wire at N baud",
          "a rate 50..4000000", decimal(50, 4000000, o.Baud));

    group_ = "Faults";
    Value("--nak-line", "N[:TIMES]", "refuse line N of each image transfer TIMES times (1)",
          "N or N:TIMES with N >= 1 and TIMES 1..100000",
          [&](const std::string& v) { return ParseCountTimes(v, d.NakLine, d.NakTimes); });
    Value("--nak-rate", "R", "refuse each image line with probability R (0..1)",
          "a probability 0..1", [&](const std::string& v) {
              if (!ParseRate(v, d.NakRate))
                  return false;
              if (d.NakRate >= 1.0)
                  o.Warnings.push_back("--nak-rate 1 refuses every image line");
              return true;
          });
    Value("--seed", "N", "seed of the random faults (default 1)", "a number 0..4294967295",
          decimal(0, 0xFFFFFFFF, d.Seed));
    Flag("--refuse-commands", "answer every command record with \".0\"",
         [&] { d.RefuseCommands = true; });
    Value("--silent-after", "N", "answer the first N commands, then nothing", "a command count",
          decimal(0, 1ull << 40, d.SilentAfter));
    Flag("--garbage", "send noise before every reply", [&] { d.Garbage = true; });
    Value("--drop-after", "N", "close the TCP connection after N commands", "a command count",
          decimal(0, 1ull << 40, d.DropAfter));
    Flag("--corrupt-ram", "store one byte of every boot upload wrong",
         [&] { d.CorruptRam = true; });
    Value("--erase-progress", "N", "progress records 24/25 (N steps) before the start's \".1\"",
          "a step count 0..1000", decimal(0, 1000, d.EraseProgress));
    Value("--resend-block", "N[:TIMES]", "ROM boot loader: \"RESEND\" to data block N, TIMES times",
          "N or N:TIMES with N >= 1 and TIMES 1..100000",
          [&](const std::string& v) { return ParseCountTimes(v, d.ResendBlock, d.ResendTimes); });
    Flag("--rom-silent", "the ROM boot loader never answers \"?\"", [&] { d.RomSilent = true; });

    group_ = "Logging";
    Value("--log", "FILE", "the log to FILE instead of standard error", "a file name",
          [&](const std::string& v) {
              o.LogFile = v;
              return true;
          });
    Flag("--verbose", "log every image line too", [&] { d.Verbose = true; });
    Flag("--quiet", "log nothing but the summary", [&] { o.Quiet = true; });
}

// The checks between options.
bool CheckTogether(TVdevOptions& options, const std::string& ramMap,
                   const std::string& deviceMapDefault, std::string& error) {
    TDeviceConfig& d = options.Device;
    // The RAM map is read first, and each later rule returns at the first conflict, so only one
    // error is reported.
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
        // An explicit --device-map wins; the caller's default, named in the help as
        // $UPDATER_DEVICEMAP, fills in only when none was given.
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
    // A negative DropAfter means the fault is off; a connection to close exists only with --tcp.
    if (d.DropAfter >= 0 && options.TcpPort < 0) {
        error = "--drop-after needs --tcp";
        return false;
    }
    if (options.Baud != 0 && !options.Pty) {
        error = "--baud needs --pty: only a serial line has a speed";
        return false;
    }
    // Computed in 64 bits so the sum cannot wrap; e.g. base FFFF0000 with size 0x10000 ends
    // exactly at 4 GiB and passes, while one byte more fails.
    if (static_cast<uint64_t>(d.FlashBase) + d.FlashSize > 0x100000000ull) {
        error = "the flash (--flash-base + --flash-size) must end below 4 GiB";
        return false;
    }
    return true;
}

}  // namespace

std::string VdevUsage() {
    // The options filled here are discarded; only the help text is kept.
    TVdevOptions options;
    std::string ramMap;
    TCommandLine line(options, ramMap);
    return line.App.help();
}

bool ParseVdevOptions(const std::vector<std::string>& args, const std::string& deviceMapDefault,
                      TVdevOptions& options, std::string& error) {
    std::string ramMap;
    TCommandLine line(options, ramMap);
    try {
        // The parser takes its arguments last first.
        line.App.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp&) {
        options.Help = true;
        return true;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        // The parser names a flag given a value without its dashes.
        const std::string override = " was given a disallowed flag override";
        // E.g. an error ending "pty was given a disallowed flag override" becomes "option --pty
        // takes no value".
        if (error.size() > override.size() &&
            error.compare(error.size() - override.size(), override.size(), override) == 0)
            error =
                "option --" + error.substr(0, error.size() - override.size()) + " takes no value";
        return false;
    }
    // Cross-option rules run only after every option has passed its own check.
    return CheckTogether(options, ramMap, deviceMapDefault, error);
}
