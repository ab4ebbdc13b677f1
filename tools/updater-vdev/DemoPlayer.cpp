/*
 * Rehearses a whole update against the virtual device over TDeviceLink, playing the updating side.
 * Run chains synchronisation, identification, firmware programming, extended boot upload, a
 * front-panel exercise and logic programming, and stops at the first step that fails. Each step
 * reports progress through the status callback and fails through Fail, which keeps the message.
 * Synchronise may fall back to Recover, which loads the mini boot through the ROM boot loader and
 * then the extended boot, and tries once more. Files come from the installation folder, and
 * deviceType_, set while synchronising or identifying, picks the firmware folder.
 */
#include "DemoPlayer.h"

#include <algorithm>

#include "platform/FileNames.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"

namespace {

// Wait for the short synchronisation exchanges. Exchanges called without a wait use the link's
// own.
constexpr int kShortWaitMs = 1000;
// Number of '%' sends that may go unanswered before the boot monitor is given up.
constexpr int kHandshakeTries = 5;
constexpr uint32_t kRamWindow = 32768;

}  // namespace

// The path is resolved first. An unreadable file gives false and leaves lines untouched.
bool LoadLines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (!ReadWholeFile(ResolvePath(path), text))
        return false;
    lines = SplitLines(text);
    return true;
}

TDemoPlayer::TDemoPlayer(TDeviceLink& link, const TInstallation& installation, TStatusFn status)
    : link_(link), installation_(installation), status_(std::move(status)) {}

// Always returns false, so a step can end with return Fail(...). The last message set is the one
// kept.
bool TDemoPlayer::Fail(const std::string& message) {
    message_ = message;
    return false;
}

std::string TDemoPlayer::File(const std::string& name) const {
    return ResolvePath(JoinPath(installation_.InstallDir, name));
}

// A call fails on no reply, on a kRecNak reply, or on a reply of any type other than the expected
// one. The NAK test comes first so it gets its own message.
bool TDemoPlayer::Command(const std::string& record, HexRecord& reply, uint8_t expected) {
    if (!link_.Command(record, reply))
        return Fail("No reply to " + record);
    if (reply.Type == kRecNak)
        return Fail("Unknown command.");
    if (reply.Type != expected)
        return Fail("Invalid response");
    return true;
}

// Sending the command with no data makes it a query. The first two reply bytes are read
// big-endian, and a shorter reply gives 0.
bool TDemoPlayer::Value(uint8_t command, uint16_t& value) {
    HexRecord reply;
    if (!Command(BuildRecord(command, 0, ""), reply, command))
        return false;
    value = reply.Count >= 2 ? ReadBE16(reply.Data, 0) : 0;
    return true;
}

// The && chain stops at the first failing step. The restart lambda runs only after all of them
// succeed and does not wait for a reply, since the monitor sends none to 0x10.
bool TDemoPlayer::Run() {
    status_(
        "Playing the demo update against the virtual device (a rehearsal: the program "
        "itself does not take part)");
    return Synchronise(true) && Identify() && ProgramFirmware() && UploadExtendedBoot(true) &&
           Panel() && ProgramLogic() && [this] {
               status_("Restarting the device");
               link_.Send(BuildRecord(0x10, 0, "") + "\r");
               status_("Program operation completed");
               return true;
           }();
}

// A '?' answered "Synchronized" comes from the ROM boot loader and leads to recovery. A reply
// starting with DEV must pass the two yU exchanges before the handshake. Recovery is allowed only
// on the first call, so Recover followed by Synchronise(false) cannot repeat.
bool TDemoPlayer::Synchronise(bool allowRecovery) {
    status_("Synchronising with the device");
    const std::string dev = link_.Exchange("?", "\r\n", kShortWaitMs);
    if (dev == "Synchronized\r\n" && allowRecovery) {
        status_("The device is in its ROM boot loader");
        return Recover(false) && Synchronise(false);
    }
    if (dev.compare(0, 3, "DEV") == 0) {
        // The digits after DEV are the device type in decimal; "DEV12" gives 12.
        deviceType_ = static_cast<uint16_t>(std::stoi(dev.substr(3)));
        const int index = installation_.Machines.IndexOfType(deviceType_);
        status_(Format("Device : %s (%u)",
                       index >= 0 ? installation_.Machines.Items(index).Name.c_str() : "Unknown",
                       deviceType_));
        if (index < 0)
            return Fail("Device not supported !");
        if (link_.Exchange("1yU", "\r\n", kShortWaitMs) != "yU1\r\n" ||
            link_.Exchange("254yU", "\r\n", kShortWaitMs) != "yU254\r\n")
            return Fail("Cannot synchronize.");
    }
    // A try that gets no '.' back for '%' is repeated. Once '.' arrives, the next reply decides:
    // the ready record (type 0x11) succeeds and anything else fails with no further tries. Text
    // before the ':' is skipped.
    for (int attempt = 0; attempt < kHandshakeTries; ++attempt) {
        if (link_.Exchange("%", ".", kShortWaitMs).empty())
            continue;
        HexRecord ready;
        const std::string line = link_.Exchange(".", "\r", kShortWaitMs);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && DecodeRecord(line.substr(colon), ready) &&
            ready.Type == 0x11)
            return true;
        return Fail("Cannot synchronize.");
    }
    // No try was answered. On the first call the ROM boot loader is polled with '?' before
    // recovering.
    if (!allowRecovery)
        return Fail("Cannot synchronize.");
    status_("The boot monitor does not answer: trying the ROM boot loader");
    return Recover(true) && Synchronise(false);
}

// With poll, the '?' is sent first, for callers that have not yet seen the ROM loader's answer.
// MiniBoot.txt lines are sent by form: a line with no blank, or starting with one, is sent without
// waiting; a line starting with 'K' loses its first two characters and must be answered OK; every
// other line must be answered 0.
bool TDemoPlayer::Recover(bool poll) {
    if ((poll && link_.Exchange("?", "\r\n", kShortWaitMs) != "Synchronized\r\n") ||
        link_.Exchange("Synchronized\r", "\r\n") != "OK\r\n" ||
        link_.Exchange("12000\r", "\r\n") != "OK\r\n" || link_.Exchange("A 0\r", "\r\n") != "0\r\n")
        return Fail("Communication error.");
    std::vector<std::string> lines;
    const std::string path = File("MiniBoot.txt");
    if (!LoadLines(path, lines))
        return Fail(Format("Unable to load %s !", path.c_str()));
    status_(Format("Loading the mini boot (%zu lines)", lines.size()));
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0) {
            link_.Send(line + "\r");
        } else if (line[0] == 'K') {
            if (link_.Exchange(line.substr(2) + "\r", "\r\n") != "OK\r\n")
                return Fail("Timeout Checksum");
        } else if (link_.Exchange(line + "\r", "\r\n") != "0\r\n") {
            return Fail("Communication error.");
        }
    }
    // Two further commands must each be answered 0 before the mini boot is queried. The boot
    // checksum is only reported, not compared.
    if (link_.Exchange("U 09762\r", "\r\n") != "0\r\n" ||
        link_.Exchange(Format("G %u T\r", 0x40000200u), "\r\n") != "0\r\n")
        return Fail("Invalid response");
    uint16_t boot = 0;
    if (!Value(0x17, boot))
        return false;
    status_(Format("Boot Checksum : %04X", boot));
    // The upload is made without the final erase, so the extended boot stays in RAM for the mini
    // boot's restart to install.
    if (!UploadExtendedBoot(false))
        return false;
    // The device restarts through its new boot monitor into the firmware.
    return link_.Send(BuildRecord(0x10, 0, "") + "\r");
}

// Checks run in order: the type must be in the installation's machine list, the ID is built from
// at most 8 reply bytes and must pass IsValidDeviceID, and the board revision needs a Rev<n>
// folder. Version, checksum and flags are only reported.
bool TDemoPlayer::Identify() {
    HexRecord reply;
    uint16_t value = 0;
    if (!Value(0x15, value))
        return false;
    deviceType_ = value;
    if (installation_.Machines.IndexOfType(deviceType_) < 0)
        return Fail("Machine not supported by this software");
    if (!Command(BuildRecord(0x16, 0, ""), reply, 0x16))
        return false;
    const std::string id = BytesToHex(reply.Data, std::min<size_t>(reply.Count, 8));
    status_("Device ID : " + id);
    if (!IsValidDeviceID(id))
        return Fail("Invalid ID (1)");
    if (!Command(BuildRecord(0x26, 0, ""), reply, 0x26))
        return false;
    const unsigned revision = reply.Data[0];
    status_(Format("Board revision : %u", revision));
    if (!DirectoryExists(File(Format("Rev%u", revision))))
        return Fail(
            Format("Board revision (%u) not supported by this version.\r\nPlease "
                   "download new version or contact your distributor.",
                   revision));
    if (!Value(0x1A, value))
        return false;
    status_(Format("Version : %04X", value));
    if (!Value(0x17, value))
        return false;
    status_(Format("Checksum : %04X", value));
    if (!Value(0x2B, value))
        return false;
    status_(Format("Flags : %04X", value));
    return true;
}

// The start command must be acknowledged before the file is checked for being empty. Each line is
// resent until it is acknowledged, and an unknown-command reply stops the transfer at once.
// Refusals are counted over the whole file, and the 301st one fails it.
bool TDemoPlayer::Transfer(uint8_t start, const std::vector<std::string>& lines,
                           const std::string& name) {
    HexRecord reply;
    if (!Command(BuildRecord(start, 0, ""), reply, kRecAck))
        return false;
    if (lines.empty())
        return Fail(Format("File %s is empty !", name.c_str()));
    int refusals = 0, shown = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        for (;;) {
            if (!link_.Command(lines[i], reply))
                return Fail("No reply to line " + lines[i]);
            if (reply.Type == kRecAck)
                break;
            if (reply.Type == 0x13)
                return Fail("Unknown command.");
            if (reply.Type == kRecNak && ++refusals > 300)
                return Fail("Too many transmission errors. Please check your cable.");
        }
        const int percent = static_cast<int>((i + 1) * 100 / lines.size());
        if (percent / 25 != shown) {
            shown = percent / 25;
            status_(Format("  %s: %d %%", name.c_str(), percent));
        }
    }
    if (refusals)
        status_(Format("  %d lines refused and sent again", refusals));
    return true;
}

// The firmware comes from Dev<type>/Firmware.hex and is sent in a 0x1D session. The checksum the
// device then reports must equal the Ke value of the Firmware section of script.ini, as converted
// by HexToInt. The product version is written last with 0x1A.
bool TDemoPlayer::ProgramFirmware() {
    const std::string folder = Format("Dev%u", deviceType_);
    const std::string path = File(folder + "/Firmware.hex");
    std::vector<std::string> lines;
    if (!LoadLines(path, lines))
        return Fail(Format("Unable to load %s !", path.c_str()));
    status_(Format("Programming %s\\Firmware.hex (%zu lines)", folder.c_str(), lines.size()));
    if (!Transfer(0x1D, lines, "Firmware.hex"))
        return false;
    const IniFile script(File(folder + "/script.ini"));
    const std::string expected = script.ReadString("Firmware", "Ke", "");
    uint16_t checksum = 0;
    if (!Value(0x17, checksum))
        return false;
    status_(Format("Checksum : %04X", checksum));
    if (checksum != HexToInt(expected))
        return Fail("Update failed.");
    HexRecord reply;
    return Command(BuildRecord(0x1A, 0, Format("%04X", installation_.ProductVersion)), reply,
                   kRecAck);
}

bool TDemoPlayer::UploadExtendedBoot(bool erase) {
    const std::string path = File("BootExt.hex");
    std::vector<std::string> lines;
    if (!LoadLines(path, lines))
        return Fail(Format("Unable to load %s !", path.c_str()));
    status_(Format("Uploading the extended boot (%zu lines)", lines.size()));
    if (!Transfer(0x18, lines, "BootExt.hex"))
        return false;
    // RamMap holds the addresses from the top of RAM down: the last is the window's base.
    const uint32_t base = installation_.RamMap[13];
    const uint32_t end = installation_.RamMap[8];  // MAP_FUNC_BOOTEXT2MINI_END
    // The expected checksum covers base to end inclusive, which is end - base + 1 bytes of the
    // file's image.
    const uint16_t expected = ImageChecksum(lines, kRamWindow, base, end - base + 1);
    uint16_t checksum = 0;
    if (!Value(0x19, checksum))
        return false;
    status_(Format("Extended boot checksum : %04X (expected %04X)", checksum, expected));
    if (checksum != expected)
        return Fail("Checksum error");
    HexRecord reply;
    // With erase, the RAM copy is cleared with 0x28 after the check; the recovery path keeps it.
    return !erase || Command(BuildRecord(0x28, 0, ""), reply, kRecAck);
}

bool TDemoPlayer::Panel() {
    status_("Front panel: display, outputs, inputs, components");
    HexRecord reply;
    // The version's high byte is the major part and its low byte the two-digit minor part, so
    // 0x0105 shows "Firmware 1.05". Every record in this list must be acknowledged.
    const std::string lines[] = {
        BuildRecord(0x31, 0, ""),
        BuildRecord(0x30, 0x0000, StrToHex("UPDATER DEMO")),
        BuildRecord(0x30, 0x0100,
                    StrToHex(Format("Firmware %u.%02u", installation_.ProductVersion >> 8,
                                    installation_.ProductVersion & 0xFF))),
        BuildRecord(0x32, 0, ""),
        BuildRecord(0x1F, 1, "01"),
        BuildRecord(0x1F, 2, "00"),
        BuildRecord(0x29, 3, "01"),
        BuildRecord(0x29, 4, "00"),
    };
    for (const std::string& line : lines)
        if (!Command(line, reply, kRecAck))
            return false;
    if (!Command(BuildRecord(0x2A, 0, ""), reply, 0x2A))
        return false;
    // Input 0 is taken from the low byte of the reply's first two bytes.
    status_(Format("Input 0 : %s", ReadBE16(reply.Data, 0) & 0xFF ? "on" : "off"));
    // Either answer to component detection is accepted and only reported.
    for (uint16_t component : {1, 2}) {
        if (!link_.Command(BuildRecord(0x21, component, "64"), reply))
            return Fail("No reply to the component detection");
        status_(Format("Component %u : %s", component,
                       reply.Type == kRecAck ? "detected" : "not detected"));
    }
    return true;
}

// Logic.jtg, Logic.tdo and Logic.mask must have the same number of lines, and line i of the last
// two belongs to command i. The session starts with 0x1D, like the firmware session.
bool TDemoPlayer::ProgramLogic() {
    std::vector<std::string> lines, tdo, mask;
    if (!LoadLines(File("Logic.jtg"), lines) || !LoadLines(File("Logic.tdo"), tdo) ||
        !LoadLines(File("Logic.mask"), mask) || tdo.size() != lines.size() ||
        mask.size() != lines.size())
        return Fail("Error loading SVF files.");
    status_(Format("Programming the logic with Logic.jtg (%zu lines)", lines.size()));
    HexRecord reply;
    if (!Command(BuildRecord(0x1D, 0, ""), reply, kRecAck))
        return false;
    for (size_t i = 0; i < lines.size(); ++i) {
        HexRecord command;
        if (!DecodeRecord(lines[i], command))
            return Fail("Commande JTAG invalide");
        if (!link_.Command(lines[i], reply))
            return Fail("No reply to " + lines[i]);
        // A command without 0x10 in its type must be acknowledged. One with it must get a reply
        // with data whose type has that bit, and where a mask is given, the masked reply data must
        // equal the masked expected data.
        if (!(command.Type & 0x10)) {
            if (reply.Type != kRecAck)
                return Fail("NACK");
            continue;
        }
        if (reply.Count == 0 || !(reply.Type & 0x10))
            return Fail(Format("Error while executing SVF line %zu.", i));
        if (!mask[i].empty() &&
            MaskHex(RecordDataToHex(reply), mask[i]) != MaskHex(tdo[i], mask[i]))
            return Fail(Format("Error while executing SVF line %zu.", i));
    }
    return true;
}
