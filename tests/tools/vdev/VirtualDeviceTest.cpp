// The device model alone: bytes in, bytes out, and what it keeps.

#include "VirtualDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "programming/IntelHex.h"

namespace {

// Frames a command as the monitor takes it: a record built by the codec and ended by a carriage
// return, with address 0 and no data bytes unless they are given.
std::string Cmd(uint8_t type, uint16_t address = 0, const std::string& data = "") {
    return BuildRecord(type, address, data) + "\r";
}

// The form the monitor's replies are expected to take, with the address always 0, so the exact
// string comparisons also check the address.
std::string Reply(uint8_t type, const std::string& data) {
    return BuildRecord(type, 0, data) + "\r";
}

// The monitor's acknowledgement and refusal lines; kUnknown is what it sends back for a command
// type it does not handle, as the 0x66 and 0x50 cases below show.
const std::string kAck = ".1\r";
const std::string kNak = ".0\r";
const std::string kUnknown = ":00000013ED\r";

// Without this the device starts in its firmware, as the first test's mode check shows, so monitor
// tests start it in the monitor directly.
TDeviceConfig MonitorConfig() {
    TDeviceConfig config;
    config.Start = TStartMode::Monitor;
    return config;
}

// An image: an extended linear address record, count lines of 16 bytes, the end record.
std::vector<std::string> Image(uint16_t upper, int count, uint8_t seed) {
    // The extended linear record sets the upper 16 address bits, so upper 0x0002 places the data
    // lines from 0x20000 on; each data line sits at offset i * 16 within that page.
    std::vector<std::string> lines = {BuildRecord(kRecExtLinear, 0, Format("%04X", upper))};
    for (int i = 0; i < count; ++i) {
        std::string data;
        for (int b = 0; b < 16; ++b)
            data += Format("%02X", (seed + i * 16 + b * 7) & 0xFF);
        lines.push_back(BuildRecord(kRecData, static_cast<uint16_t>(i * 16), data));
    }
    lines.push_back(BuildRecord(kRecEndOfFile, 0, ""));
    return lines;
}

// Sends every line, answering refusals by sending the line again as the program does.
int Transfer(TVirtualDevice& device, const std::vector<std::string>& lines) {
    int refusals = 0;
    for (const std::string& line : lines) {
        std::string reply;
        // Image lines carry no line end, so one is added here. A refusal is answered by resending
        // the same line, and any other reply must be the acknowledgement.
        while ((reply = device.Receive(line + "\r")) == kNak)
            ++refusals;
        EXPECT_EQ(reply, kAck) << line;
    }
    // Fault tests compare this count with the configured refusals; a resent line that is refused
    // again counts again.
    return refusals;
}

}  // namespace

TEST(VirtualDeviceFirmware, AnswersReportCommandsAndKeepsTheUpdaterVariable) {
    struct Case {
        const char* input;
        const char* reply;
        uint16_t updater;
    };
    // Each row gives the input, the whole reply and the updater value kept. A number before yU is
    // stored and echoed as yU<n>, and 300 is echoed and kept as 0. The yU-first form between line
    // ends is echoed mirrored. A bare yU or the monitor's handshake bytes get no reply.
    const Case cases[] = {
        {"?", "DEV12\r\n", 0},
        {"0?", "DEV12\r\n", 0},
        {"5yU", "yU5\r\n", 5},
        {"300yU", "yU0\r\n", 0},
        {"\ryU7\r", "7yU\r\n", 7},
        {"x?", "DEV12\r\n", 0},
        {"yU", "", 0},
        {"%:.", "", 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh device, so a value stored by one row cannot show in the next.
        TVirtualDevice device{TDeviceConfig{}};
        // VisibleBytes makes the carriage returns readable in a failure message.
        EXPECT_EQ(device.Receive(c.input), c.reply) << VisibleBytes(c.input);
        EXPECT_EQ(device.Data().UpdaterValue, c.updater) << VisibleBytes(c.input);
        EXPECT_EQ(device.Mode(), TDeviceMode::Firmware);
    }
}

TEST(VirtualDeviceFirmware, CommandsSplitIntoSingleBytesGiveTheSameReplies) {
    // Bytes arrive one at a time, so the device must buffer partial commands: '?' is answered at
    // once, and 12yU only when its last byte arrives.
    TVirtualDevice device{TDeviceConfig{}};
    std::string out;
    for (char c : std::string("?12yU"))
        out += device.Receive(std::string(1, c));
    EXPECT_EQ(out, "DEV12\r\nyU12\r\n");
}

TEST(VirtualDeviceFirmware, RestartsIntoItsMonitorAfterOneThenTwoHundredFiftyFour) {
    struct Case {
        std::vector<std::string> inputs;
        bool hasMonitor;
        TDeviceMode mode;
    };
    // The restart needs two values back to back: 1 then 254 in the number-first form, or 2 then
    // 253 in the yU-first form. Another value in between, the reverse order, or 2 and 253 in the
    // number-first form leave the firmware running. Without a monitor the restart lands in the ROM
    // loader.
    const Case cases[] = {
        {{"1yU", "254yU"}, true, TDeviceMode::Monitor},
        {{"1yU", "254yU"}, false, TDeviceMode::RomLoader},
        {{"\ryU2\r", "yU253\r"}, true, TDeviceMode::Monitor},
        {{"1yU", "5yU", "254yU"}, true, TDeviceMode::Firmware},
        {{"254yU", "1yU"}, true, TDeviceMode::Firmware},
        {{"2yU", "253yU"}, true, TDeviceMode::Firmware},
    };
    for (const Case& c : cases) {
        TDeviceConfig config;
        config.HasMonitor = c.hasMonitor;
        TVirtualDevice device(config);
        std::string last;
        for (const std::string& input : c.inputs)
            last = device.Receive(input);
        EXPECT_EQ(device.Mode(), c.mode) << c.inputs.back();
        // The second value is still echoed before the device restarts.
        EXPECT_FALSE(last.empty()) << "the value is reported before the restart";
    }
}

// In the monitor '?' is ignored, '%' is answered with '.', and '.' gets a ready record of type
// 0x11 that ends with a carriage return.
TEST(VirtualDeviceMonitor, AnswersTheHandshakeAndIgnoresReportQueries) {
    TVirtualDevice device(MonitorConfig());
    EXPECT_EQ(device.Receive("?"), "");
    EXPECT_EQ(device.Receive("%"), ".");
    const std::string ready = device.Receive(".");
    HexRecord rec;
    ASSERT_TRUE(DecodeRecord(ready, rec)) << ready;
    EXPECT_EQ(rec.Type, 0x11);
    EXPECT_EQ(ready.back(), '\r');
}

TEST(VirtualDeviceMonitor, AnswersEveryCommandAsTheProgramExpects) {
    // The configured values show in the replies: type 14 as 000E, version 0x0123 as 0123, revision
    // 5 as 05 and flags as 8001. Inputs 0x0004 has bit 2 set, so 0x2A at address 2 reads 0001 and
    // at address 1 reads 0000. Component 3 is configured, so 0x21 at address 3 is acknowledged and
    // at address 4 refused.
    TDeviceConfig config = MonitorConfig();
    config.DeviceType = 14;
    config.BoardRevision = 5;
    config.Version = 0x0123;
    config.Flags = 0x8001;
    config.Inputs = 0x0004;
    config.Components = {3};
    struct Case {
        std::string command;
        std::string reply;
    };
    // Writes are acknowledged and 0x10 restarts without a reply. Unknown types get kUnknown, and
    // records that fail to decode are refused.
    const Case cases[] = {
        {Cmd(0x15), Reply(0x15, "000E")},
        {Cmd(0x15, 0, "000C"), kAck},
        {Cmd(0x1A), Reply(0x1A, "0123")},
        {Cmd(0x1A, 0, "0200"), kAck},
        {Cmd(0x26), Reply(0x26, "05")},
        {Cmd(0x2B), Reply(0x2B, "8001")},
        {Cmd(0x2A, 2), Reply(0x2A, "0001")},
        {Cmd(0x2A, 1), Reply(0x2A, "0000")},
        {Cmd(0x21, 3, "64"), kAck},
        {Cmd(0x21, 4, "70"), kNak},
        {Cmd(0x17, 0, "1A2B"), kAck},
        {Cmd(0x1B, 0, "0A"), kAck},
        {Cmd(0x1C, 0, "14"), kAck},
        {Cmd(0x1F, 1, "01"), kAck},
        {Cmd(0x29, 4, "00"), kAck},
        {Cmd(0x30, 0x0100, "4142"), kAck},
        {Cmd(0x31), kAck},
        {Cmd(0x32), kAck},
        {Cmd(0x1E), kAck},
        {Cmd(0x20), kAck},
        {Cmd(0x27), kAck},
        {Cmd(0x2C), kAck},
        {Cmd(0x2E), kAck},
        {Cmd(0x7F), kAck},
        {Cmd(0x28), kAck},
        {Cmd(0x10), ""},
        {Cmd(0x66), kUnknown},
        {Cmd(0x50), kUnknown},
        {":00000015EA\r", kNak},      // wrong checksum
        {":0000001\r", kNak},         // too short
        {":0a0000150000F1\r", kNak},  // lower-case count
    };
    for (const Case& c : cases) {
        // A fresh device per case, so a write such as 0x15 with data does not change a later read.
        TVirtualDevice device(config);
        EXPECT_EQ(device.Receive(c.command), c.reply) << c.command;
    }
}

// The ID reply has eight data bytes that pass the device-ID check. The default Id already holds
// its CRC, because WithIdCrc leaves it unchanged.
TEST(VirtualDeviceMonitor, ReportsAnIdWithAValidOneWireCrc) {
    TVirtualDevice device(MonitorConfig());
    HexRecord rec;
    ASSERT_TRUE(DecodeRecord(device.Receive(Cmd(0x16)), rec));
    EXPECT_EQ(rec.Type, 0x16);
    ASSERT_EQ(rec.Count, 8);
    EXPECT_TRUE(IsValidDeviceID(BytesToHex(rec.Data, 8)));
    EXPECT_EQ(WithIdCrc(TDeviceConfig{}.Id), TDeviceConfig{}.Id);
}

TEST(VirtualDeviceMonitor, CommandsChangeWhatLaterCommandsReport) {
    TVirtualDevice device(MonitorConfig());
    // Several records in one Receive are answered in order, and the type and version just written
    // are what the following reads report.
    EXPECT_EQ(device.Receive(Cmd(0x15, 0, "000E") + Cmd(0x15) + Cmd(0x1A, 0, "0200") + Cmd(0x1A)),
              kAck + Reply(0x15, "000E") + kAck + Reply(0x1A, "0200"));
    // For 0x30 the address's high byte is the row and its low byte the column: 0x0102 puts AB in
    // row 1 from column 2, and 0x0300 puts Z in row 3, column 0.
    device.Receive(Cmd(0x31) + Cmd(0x30, 0x0102, "4142") + Cmd(0x30, 0x0300, "5A"));
    EXPECT_EQ(device.Data().Display[1].substr(0, 5), "  AB ");
    EXPECT_EQ(device.Data().Display[3][0], 'Z');
    EXPECT_EQ(device.Receive(Cmd(0x30, 0x0400, "41")), kNak) << "row outside the display";
    // 0x1F and 0x29 set the output named by the address to the data byte, so output 2 and device
    // output 7 become 1.
    device.Receive(Cmd(0x1F, 2, "01") + Cmd(0x29, 7, "01"));
    EXPECT_EQ(device.Data().Outputs.at(2), 1);
    EXPECT_EQ(device.Data().DeviceOutputs.at(7), 1);
}

TEST(VirtualDeviceMonitor, RestartAndGoByteStartTheFirmware) {
    // The restart record and the single byte 0x17 both leave the monitor without a reply, and the
    // firmware then answers '?'.
    for (const std::string& input : {Cmd(0x10), std::string("\x17")}) {
        TVirtualDevice device(MonitorConfig());
        EXPECT_EQ(device.Receive(input), "");
        EXPECT_EQ(device.Mode(), TDeviceMode::Firmware);
        EXPECT_EQ(device.Receive("?"), "DEV12\r\n");
    }
}

// Before programming, 0x17 reports the configured FirmwareChecksum; afterwards it reports the
// codec's ImageChecksum over a flash of FlashSize from address 0. ImageLines counts every line
// sent, here 42: the address record, 40 data lines and the end record.
TEST(VirtualDeviceFlash, ProgrammedImageGivesTheChecksumTheImageChecksumComputes) {
    TDeviceConfig config = MonitorConfig();
    config.FirmwareChecksum = 0x4242;
    config.FlashSize = 0x40000;
    TVirtualDevice device(config);
    EXPECT_EQ(device.Receive(Cmd(0x17)), Reply(0x17, "4242")) << "before programming";
    const std::vector<std::string> lines = Image(0x0002, 40, 9);
    EXPECT_EQ(device.Receive(Cmd(0x1D)), kAck);
    EXPECT_EQ(Transfer(device, lines), 0);
    const uint16_t expected = ImageChecksum(lines, config.FlashSize, 0, config.FlashSize);
    EXPECT_EQ(device.Data().FirmwareChecksum(), expected);
    EXPECT_EQ(device.Receive(Cmd(0x17)), Reply(0x17, Format("%04X", expected)));
    EXPECT_EQ(device.Monitor().ImageLines(), lines.size());
}

// Only the second image may count toward the checksum, so the second start command must erase what
// the first transfer wrote.
TEST(VirtualDeviceFlash, ASecondProgrammingErasesTheFirstImage) {
    TDeviceConfig config = MonitorConfig();
    config.FlashSize = 0x40000;
    TVirtualDevice device(config);
    device.Receive(Cmd(0x1D));
    Transfer(device, Image(0x0001, 10, 1));
    const std::vector<std::string> second = Image(0x0003, 5, 2);
    device.Receive(Cmd(0x1D));
    Transfer(device, second);
    EXPECT_EQ(device.Data().FirmwareChecksum(),
              ImageChecksum(second, config.FlashSize, 0, config.FlashSize));
}

// 0x1D followed by 0x40 opens a JTAG session and does not erase: both are acknowledged and the
// first image's checksum remains.
TEST(VirtualDeviceFlash, AJtagSessionLeavesTheFlashAlone) {
    TDeviceConfig config = MonitorConfig();
    config.FlashSize = 0x40000;
    TVirtualDevice device(config);
    const std::vector<std::string> lines = Image(0, 8, 3);
    device.Receive(Cmd(0x1D));
    Transfer(device, lines);
    EXPECT_EQ(device.Receive(Cmd(0x1D) + Cmd(0x40)), kAck + kAck);
    EXPECT_EQ(device.Data().FirmwareChecksum(),
              ImageChecksum(lines, config.FlashSize, 0, config.FlashSize));
}

// Outside a session a data record is an unknown command. With FlashSize 0x10000, upper 0x0001 puts
// a record at 0x10000, just past the flash, and a two-byte record at 0xFFFF ends at 0x10000. Both
// are refused and FlashReprogrammed stays false.
TEST(VirtualDeviceFlash, RefusesImageLinesOutsideASessionOrOutsideTheFlash) {
    TDeviceConfig config = MonitorConfig();
    config.FlashSize = 0x10000;
    TVirtualDevice device(config);
    EXPECT_EQ(device.Receive(Cmd(kRecData, 0, "0102")), kUnknown);
    device.Receive(Cmd(0x1D));
    EXPECT_EQ(device.Receive(Cmd(kRecExtLinear, 0, "0001")), kAck);
    EXPECT_EQ(device.Receive(Cmd(kRecData, 0, "0102")), kNak);
    EXPECT_EQ(device.Receive(Cmd(kRecExtLinear, 0, "0000") + Cmd(kRecData, 0xFFFF, "0102")),
              kAck + kNak)
        << "a record running past the end of the flash";
    EXPECT_FALSE(device.Data().FlashReprogrammed) << "nothing was programmed";
}

// With EraseProgress 3 the start command first yields a 0x24 record carrying 3, then 0x25 records
// counting 1 to 3, and only then the acknowledgement.
TEST(VirtualDeviceFlash, ShowsProgressRecordsBeforeAcknowledgingTheStart) {
    TDeviceConfig config = MonitorConfig();
    config.EraseProgress = 3;
    TVirtualDevice device(config);
    EXPECT_EQ(device.Receive(Cmd(0x1D)), Reply(0x24, "0003") + Reply(0x25, "0001") +
                                             Reply(0x25, "0002") + Reply(0x25, "0003") + kAck);
}

TEST(VirtualDeviceFaults, RefusesAGivenLineTheGivenNumberOfTimes) {
    TDeviceConfig config = MonitorConfig();
    config.FlashSize = 0x40000;
    // The configured line is refused four times in each transfer. The image still arrives whole,
    // and the device's own refusal count matches the helper's.
    config.NakLine = 3;
    config.NakTimes = 4;
    TVirtualDevice device(config);
    const std::vector<std::string> lines = Image(0, 6, 5);
    device.Receive(Cmd(0x1D));
    EXPECT_EQ(Transfer(device, lines), 4);
    EXPECT_EQ(device.Monitor().Naks(), 4u);
    EXPECT_EQ(device.Data().FirmwareChecksum(),
              ImageChecksum(lines, config.FlashSize, 0, config.FlashSize));
    device.Receive(Cmd(0x1D));
    EXPECT_EQ(Transfer(device, lines), 4) << "every transfer counts its lines afresh";
}

TEST(VirtualDeviceFaults, RefusesLinesAtTheGivenRateReproducibly) {
    TDeviceConfig config = MonitorConfig();
    config.FlashSize = 0x40000;
    // The same seed gives the same refusals in both runs. With rate 0.3 over 102 lines the count
    // must fall loosely between 10 and 120, counting resends that are refused again.
    config.NakRate = 0.3;
    config.Seed = 7;
    const std::vector<std::string> lines = Image(0, 100, 6);
    int refusals[2] = {};
    for (int& r : refusals) {
        TVirtualDevice device(config);
        device.Receive(Cmd(0x1D));
        r = Transfer(device, lines);
    }
    EXPECT_EQ(refusals[0], refusals[1]);
    EXPECT_GT(refusals[0], 10);
    EXPECT_LT(refusals[0], 120);
}

TEST(VirtualDeviceFaults, RefusesCommandsButStillTakesTheHandshake) {
    TDeviceConfig config = MonitorConfig();
    // Every record is refused, whether it is a known command, a session start or an unknown type,
    // while the handshake byte is still answered.
    config.RefuseCommands = true;
    TVirtualDevice device(config);
    EXPECT_EQ(device.Receive("%"), ".");
    EXPECT_EQ(device.Receive(Cmd(0x15) + Cmd(0x1D) + Cmd(0x66)), kNak + kNak + kNak);
}

TEST(VirtualDeviceFaults, FallsSilentAfterTheGivenNumberOfCommands) {
    TDeviceConfig config = MonitorConfig();
    // The record and the handshake byte both count as commands. After two of them, the record and
    // '%' sent together get nothing, and both count as silenced.
    config.SilentAfter = 2;
    TVirtualDevice device(config);
    EXPECT_EQ(device.Receive(Cmd(0x15)), Reply(0x15, "000C"));
    EXPECT_EQ(device.Receive("%"), ".");
    EXPECT_EQ(device.Receive(Cmd(0x15) + "%"), "");
    EXPECT_EQ(device.Stats().Silenced, 2u);
}

// The garbage line ends with CR LF, is not empty, and holds no ':', '.', '%' or digit, so it
// cannot pass for a reply; the real reply follows unchanged.
TEST(VirtualDeviceFaults, GarbageComesAsItsOwnLineBeforeTheReply) {
    TDeviceConfig config = MonitorConfig();
    config.Garbage = true;
    TVirtualDevice device(config);
    const std::string reply = device.Receive(Cmd(0x15));
    const size_t end = reply.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end, 0u);
    EXPECT_EQ(reply.substr(end + 2), Reply(0x15, "000C"));
    EXPECT_EQ(reply.substr(0, end).find_first_of(":.%0123456789"), std::string::npos);
}

TEST(VirtualDeviceFaults, AsksForTheConnectionToBeDroppedOnceAfterTheGivenCommand) {
    TDeviceConfig config = MonitorConfig();
    // The request appears only after the second command, and TakeDropRequest clears it, so the
    // next call returns false.
    config.DropAfter = 2;
    TVirtualDevice device(config);
    device.Receive(Cmd(0x15));
    EXPECT_FALSE(device.TakeDropRequest());
    device.Receive(Cmd(0x15));
    EXPECT_TRUE(device.TakeDropRequest());
    EXPECT_FALSE(device.TakeDropRequest());
}

TEST(VirtualDeviceBootUpload, ReportsTheChecksumOfItsRamWindow) {
    // 0x18 starts a boot upload, and upper 0x4000 puts the lines at 0x40000000 in the RAM window.
    // 0x19 then reports a checksum that equals the codec's result exactly when CorruptRam is off.
    for (bool corrupt : {false, true}) {
        TDeviceConfig config = MonitorConfig();
        config.CorruptRam = corrupt;
        TVirtualDevice device(config);
        const std::vector<std::string> lines = Image(0x4000, 30, 11);
        EXPECT_EQ(device.Receive(Cmd(0x18)), kAck);
        Transfer(device, lines);
        const uint16_t expected = ImageChecksum(lines, 32768, 0x40000000, 0x7500);
        HexRecord rec;
        ASSERT_TRUE(DecodeRecord(device.Receive(Cmd(0x19)), rec));
        EXPECT_EQ(rec.Type, 0x19);
        EXPECT_EQ(ReadBE16(rec.Data, 0) == expected, !corrupt);
    }
}

TEST(VirtualDeviceBootUpload, EraseAndANewUploadStartFromAClearWindow) {
    TVirtualDevice device(MonitorConfig());
    device.Receive(Cmd(0x18));
    Transfer(device, Image(0x4000, 8, 1));
    EXPECT_EQ(device.Receive(Cmd(0x28)), kAck);
    // 0x28 fills the window with 0xFF, so the checksum is 0x7500 bytes of 0xFF kept to 16 bits:
    // 0x748B00 gives 0x8B00. The erase also ends the upload, so a data record is then unknown.
    const uint16_t clear = static_cast<uint16_t>(0x7500 * 0xFF);
    EXPECT_EQ(device.Data().RamChecksum(), clear);
    EXPECT_EQ(device.Receive(Cmd(kRecData, 0, "00")), kUnknown) << "the upload has ended";
}

TEST(VirtualDeviceJtag, CapturesIdcodeAndTheStatusOfWhatWasProgrammed) {
    TDeviceConfig config = MonitorConfig();
    // The 0x52 reply lists the IDCODE bytes lowest first, so 0x1234ABCD reads CDAB3412. The
    // address field is 8 for one data byte, 24 for three and 32 for four.
    config.JtagIdcode = 0x1234ABCD;
    TVirtualDevice device(config);
    EXPECT_EQ(device.Receive(Cmd(0x1D) + Cmd(0x40)), kAck + kAck);
    EXPECT_EQ(device.Receive(Cmd(0x51, 8, "01")), Reply(0x51, "01"));
    EXPECT_EQ(device.Receive(Cmd(0x52, 32, "00000000")), Reply(0x52, "CDAB3412"));
    EXPECT_EQ(device.Receive(Cmd(0x41, 8, "0D") + Cmd(0x43, 100) + Cmd(0x41, 8, "0A") +
                             Cmd(0x42, 24, "102030") + Cmd(0x41, 8, "0F") + Cmd(0x41, 8, "0B")),
              kAck + kAck + kAck + kAck + kAck + kAck);
    // After the commands in between, the same capture reports 01006000 in place of the IDCODE.
    EXPECT_EQ(device.Receive(Cmd(0x52, 32, "00000000")), Reply(0x52, "01006000"));
    EXPECT_EQ(device.Data().Jtag.Lines(), 10u);
}

TEST(VirtualDeviceMiniBoot, ReportsTheBootChecksumWhereTheMonitorReportsTheFirmwareChecksum) {
    TDeviceConfig config;
    config.Start = TStartMode::RomLoader;
    config.BootChecksum = 0x5A5A;
    config.FirmwareChecksum = 0x1111;
    TVirtualDevice device(config);
    // Load four bytes and start them.
    device.Receive("?Synchronized\r12000\rU 09762\rW 1073742336 4\r");
    EXPECT_EQ(device.Receive("$`0(#*@``\r"), "") << "data lines get no reply";
    // The line after the data is answered OK. G at 1073742336, which is 0x40000200 and the address
    // W named, starts the loaded bytes as the mini boot.
    EXPECT_EQ(device.Receive("48\r"), "OK\r\n");
    EXPECT_EQ(device.Receive("G 1073742336 T\r"), "0\r\n");
    EXPECT_EQ(device.Mode(), TDeviceMode::MiniBoot);
    // The mini boot answers 0x17 with BootChecksum, not FirmwareChecksum, and its ready record
    // carries 0002. A monitor with default values reports 0000.
    EXPECT_EQ(device.Receive(Cmd(0x17)), Reply(0x17, "5A5A"));
    EXPECT_EQ(device.Receive("."), Reply(0x11, "0002"));
    TVirtualDevice monitor(MonitorConfig());
    EXPECT_EQ(monitor.Receive(Cmd(0x17)), Reply(0x17, "0000"));
}

TEST(VirtualDeviceMiniBoot, RestartingAfterAnExtendedBootUploadInstallsTheBootMonitor) {
    TDeviceConfig config;
    config.HasMonitor = false;
    TVirtualDevice device(config);
    // Without a monitor the restart sequence lands in the ROM loader. After the mini boot has
    // received a boot upload and restarted, the same sequence reaches a monitor.
    device.Receive("1yU254yU");
    ASSERT_EQ(device.Mode(), TDeviceMode::RomLoader) << "no boot monitor to restart into";
    device.Receive("?Synchronized\r12000\rU 09762\rW 1073742336 4\r$`0(#*@``\r48\r");
    device.Receive("G 1073742336 T\r");
    ASSERT_EQ(device.Mode(), TDeviceMode::MiniBoot);
    device.Receive(Cmd(0x18));
    Transfer(device, Image(0x4000, 4, 1));
    EXPECT_EQ(device.Receive(Cmd(0x10)), "");
    EXPECT_EQ(device.Mode(), TDeviceMode::Firmware);
    device.Receive("1yU254yU");
    EXPECT_EQ(device.Mode(), TDeviceMode::Monitor);
}

TEST(VirtualDeviceFirmware, PromptsOnlyWhenAskedAndOnlyWhileTheFirmwareRuns) {
    TDeviceConfig config;
    // Without PromptMs no prompt comes, even at 100000. With 1000, a prompt comes at 5000, none at
    // 5500, and another once 1000 have passed since the last one; in the monitor no prompt comes.
    EXPECT_EQ(TVirtualDevice(config).Tick(100000), "");
    config.PromptMs = 1000;
    TVirtualDevice device(config);
    EXPECT_EQ(device.Tick(5000), "?\r\n");
    EXPECT_EQ(device.Tick(5500), "");
    EXPECT_EQ(device.Tick(6000), "?\r\n");
    device.Receive("1yU254yU");
    EXPECT_EQ(device.Tick(9000), "");
}

TEST(VirtualDeviceRobustness, SurvivesBurstsOfAnyBytesInEveryMode) {
    std::string burst;
    uint32_t state = 99;
    for (int i = 0; i < 20000; ++i) {
        // A linear congruential generator gives the same burst on every run. Bits 16 to 23 of its
        // state become each byte, and every 97th step inserts a well-formed record.
        state = state * 1103515245u + 12345u;
        burst += static_cast<char>(state >> 16);
        if (i % 97 == 0)
            burst += ":00000015EB\r";
    }
    for (TStartMode start : {TStartMode::Firmware, TStartMode::Monitor, TStartMode::RomLoader}) {
        TDeviceConfig config;
        config.Start = start;
        TVirtualDevice device(config);
        device.Receive(burst);
        device.Receive(std::string(5000, 'A'));  // an endless line
        // BytesIn exceeds the burst's size because the 5000 extra bytes count too, which shows
        // each start mode took both inputs.
        EXPECT_GT(device.Stats().BytesIn, burst.size());
    }
    TVirtualDevice device(MonitorConfig());
    // A record line of 601 characters is too long, so it is dropped at its carriage return and the
    // following record is answered normally.
    device.Receive(":" + std::string(600, '0'));
    EXPECT_EQ(device.Receive("\r" + Cmd(0x15)), Reply(0x15, "000C"))
        << "an overlong line is dropped, the next record is answered";
}

TEST(VirtualDeviceRobustness, ALostLinkDropsAPartialRecordButKeepsTheMode) {
    TVirtualDevice device(MonitorConfig());
    // A partial record is pending when the link drops. Had it been kept, the next record would be
    // appended to it and not answered as 0x15.
    device.Receive(":000000");
    device.LinkLost("test");
    EXPECT_EQ(device.Receive(Cmd(0x15)), Reply(0x15, "000C"));
    EXPECT_EQ(device.Mode(), TDeviceMode::Monitor);
    EXPECT_EQ(device.Stats().Links, 1u);
}

TEST(VirtualDeviceLog, LogsEachCommandWithItsReplyReadably) {
    std::vector<std::string> log;
    // The callback gets one line per command: the input with its carriage return shown as a
    // backslash and r, an arrow, the reply, and a description such as the default device type 12,
    // which the reply carries as 000C.
    TVirtualDevice device(MonitorConfig(), [&](const std::string& line) { log.push_back(line); });
    device.Receive(Cmd(0x15));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(":00000015EB\\r -> :02000015000CDD\\r"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("device type 12"), std::string::npos);
    EXPECT_NE(device.Summary().find("1 commands"), std::string::npos) << device.Summary();
    // In the monitor a firmware query is logged with (none) as its reply and marked ignored.
    device.Receive("0?\r");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("0? -> (none)  ignored"), std::string::npos) << log[1];
}
