// The real updater-vdev binary, driven over a pseudo-terminal, UDP and TCP on 127.0.0.1 by a
// small client that plays the program's side of each dialogue.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "DeviceLink.h"
#include "TestSupport.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"
#include "support/VdevProcess.h"

namespace {

using TKind = TDeviceLink::TKind;

// Labels SCOPED_TRACE output so a failure names its transport.
const char* KindName(TKind kind) {
    return kind == TKind::Pty ? "pty" : kind == TKind::Udp ? "udp" : "tcp";
}

// Port 0 for UDP and TCP leaves the choice to the process; tests read the port in use back through
// UdpPort or TcpPort.
std::vector<std::string> TransportArgs(TKind kind) {
    switch (kind) {
        case TKind::Pty:
            return {"--pty"};
        case TKind::Udp:
            return {"--udp", "0"};
        case TKind::Tcp:
            return {"--tcp", "0"};
    }
    // Reached only for a value outside the three kinds.
    return {};
}

bool Connect(TDeviceLink& client, const TVdevProcess& vdev, TKind kind) {
    // A pseudo-terminal needs only its path, so the port is 0 for it.
    const int port = kind == TKind::Udp ? vdev.UdpPort() : kind == TKind::Tcp ? vdev.TcpPort() : 0;
    return client.Open(kind, vdev.PtyPath(), port);
}

std::vector<std::string> Image(uint16_t upper, int lines) {
    std::vector<std::string> image = {BuildRecord(kRecExtLinear, 0, Format("%04X", upper))};
    for (int i = 0; i < lines; ++i) {
        std::string data;
        for (int b = 0; b < 32; ++b)
            data += Format("%02X", (i * 31 + b * 17) & 0xFF);
        // The offset fits in 16 bits for up to 2048 lines; with 300 lines the last offset is 9568.
        image.push_back(BuildRecord(kRecData, static_cast<uint16_t>(i * 32), data));
    }
    image.push_back(BuildRecord(kRecEndOfFile, 0, ""));
    return image;
}

// Returns the reply's record type, or 0 when no reply record came; the whole reply is copied out
// only when out is given.
uint8_t CommandReply(TDeviceLink& client, const std::string& record, HexRecord* out = nullptr) {
    HexRecord reply;
    if (!client.Command(record, reply))
        return 0;
    if (out)
        *out = reply;
    return reply.Type;
}

// The firmware-to-boot-monitor synchronisation, as the program's "%a" does it.
void Synchronise(TDeviceLink& client, const std::string& type = "12") {
    // Each Exchange sends its text and reads up to the given terminator, so every step waits for
    // its answer before the next one is sent.
    EXPECT_EQ(client.Exchange("?", "\r\n"), "DEV" + type + "\r\n");
    EXPECT_EQ(client.Exchange("1yU", "\r\n"), "yU1\r\n");
    EXPECT_EQ(client.Exchange("254yU", "\r\n"), "yU254\r\n");
    EXPECT_EQ(client.Exchange("%", "."), ".");
    HexRecord ready;
    // The ready record ends with CR alone, not CR LF, and must decode as a record of type 0x11.
    ASSERT_TRUE(DecodeRecord(client.Exchange(".", "\r"), ready));
    EXPECT_EQ(ready.Type, 0x11);
}

// A transfer as the program's HEX and boot managers do it: start command, then one line at a
// time, a refused line sent again. Returns the number of refusals.
int Transfer(TDeviceLink& client, uint8_t start, const std::vector<std::string>& lines) {
    // The start record must be acknowledged before any line is sent.
    EXPECT_EQ(CommandReply(client, BuildRecord(start, 0, "")), kRecAck);
    int refusals = 0;
    for (const std::string& line : lines) {
        uint8_t type;
        // A refused line is sent again until it gets another answer, and each refusal is counted.
        while ((type = CommandReply(client, line)) == kRecNak)
            ++refusals;
        EXPECT_EQ(type, kRecAck) << line;
        // Anything but an acknowledgement, including no reply at all, ends the transfer at that
        // line.
        if (type != kRecAck)
            break;
    }
    return refusals;
}

uint16_t ValueOf(TDeviceLink& client, uint8_t command) {
    HexRecord reply;
    EXPECT_EQ(CommandReply(client, BuildRecord(command, 0, ""), &reply), command);
    // The value is the first two data bytes read big-endian; a reply with fewer than two bytes
    // gives 0.
    return reply.Count >= 2 ? ReadBE16(reply.Data, 0) : 0;
}

// Lines of a text file as the program loads them: CR LF or LF ends, empty lines kept.
std::vector<std::string> FileLines(const std::string& path) {
    return SplitLines(ReadTextFile(path));
}

// The JTAG player: start command, then every line; capture lines compared under their mask.
// Returns the index of the first line that failed, or -1.
int PlayJtag(TDeviceLink& client, const std::string& base) {
    // The three files run in parallel: line i of the .tdo and .mask files belongs to line i of the
    // .jtg file.
    const std::vector<std::string> lines = FileLines(base + ".jtg");
    const std::vector<std::string> tdo = FileLines(base + ".tdo");
    const std::vector<std::string> mask = FileLines(base + ".mask");
    EXPECT_EQ(tdo.size(), lines.size());
    EXPECT_EQ(mask.size(), lines.size());
    EXPECT_EQ(CommandReply(client, BuildRecord(0x1D, 0, "")), kRecAck);
    for (size_t i = 0; i < lines.size(); ++i) {
        HexRecord command, reply;
        // A line that does not decode as a record fails at its own index.
        if (!DecodeRecord(lines[i], command))
            return static_cast<int>(i);
        if (!client.Command(lines[i], reply))
            return static_cast<int>(i);
        // Bit 0x10 of the command type marks a line that captures data; other lines need only an
        // acknowledgement.
        if (!(command.Type & 0x10)) {
            if (reply.Type != kRecAck)
                return static_cast<int>(i);
            continue;
        }
        // A capture reply must carry data and also have bit 0x10 set in its type.
        if (reply.Count == 0 || !(reply.Type & 0x10))
            return static_cast<int>(i);
        // An empty mask line means the captured data is not compared.
        if (mask[i].empty())
            continue;
        // Only the bits set in the mask are compared between the reply data and the expected .tdo
        // line.
        if (MaskHex(RecordDataToHex(reply), mask[i]) != MaskHex(tdo[i], mask[i]))
            return static_cast<int>(i);
    }
    return -1;
}

// A mini boot file played to the ROM boot loader as the program's "Lm" does it.
void PlayMiniBoot(TDeviceLink& client, const std::string& path) {
    for (const std::string& line : FileLines(path)) {
        if (line.empty())
            continue;
        const size_t blank = line.find(' ');
        // A line with no blank, or one that starts with a blank, is sent as raw data and no reply
        // is awaited.
        if (blank == std::string::npos || blank == 0) {
            ASSERT_TRUE(client.Send(line + "\r"));
        } else if (line[0] == 'K') {
            // A K line sends only the text after "K " and expects OK; "K 123" sends "123" and CR.
            EXPECT_EQ(client.Exchange(line.substr(2) + "\r", "\r\n"), "OK\r\n") << line;
        } else {
            // Any other command line expects status 0.
            EXPECT_EQ(client.Exchange(line + "\r", "\r\n"), "0\r\n") << line;
        }
    }
}

std::string DemoFile(const std::string& name) {
    // UPDATER_DEMO_DIR comes from the build and names the folder of demo files.
    return std::string(UPDATER_DEMO_DIR) + "/" + name;
}

}  // namespace

TEST(VdevProcess, PlaysEveryDialogueOverEachTransport) {
    // Each transport gets its own process, so no state carries over from one run to the next.
    for (TKind kind : {TKind::Pty, TKind::Udp, TKind::Tcp}) {
        SCOPED_TRACE(KindName(kind));
        TVdevProcess vdev;
        std::vector<std::string> args = TransportArgs(kind);
        // A flash of 262144 bytes, the same size the firmware checksum below is computed over.
        args.insert(args.end(), {"--flash-size", "262144", "--erase-progress", "2"});
        ASSERT_TRUE(vdev.Start(args)) << vdev.Error();
        TDeviceLink client;
        ASSERT_TRUE(Connect(client, vdev, kind));

        Synchronise(client);
        // Command 0x15 reports 12, matching the DEV12 answer to the poll.
        EXPECT_EQ(ValueOf(client, 0x15), 12);
        HexRecord id;
        EXPECT_EQ(CommandReply(client, BuildRecord(0x16, 0, ""), &id), 0x16);
        // No --id is given, so the identity the device reports must still carry a valid CRC.
        EXPECT_TRUE(IsValidDeviceID(BytesToHex(id.Data, id.Count)));
        HexRecord revision;
        EXPECT_EQ(CommandReply(client, BuildRecord(0x26, 0, ""), &revision), 0x26);
        EXPECT_EQ(revision.Data[0], 3);

        const std::vector<std::string> firmware = Image(0x0001, 300);
        // No fault options are set, so no line is refused.
        EXPECT_EQ(Transfer(client, 0x1D, firmware), 0);
        EXPECT_EQ(client.ProgressRecords(), 3);
        // The device's checksum must equal the one the test computes from the same image.
        EXPECT_EQ(ValueOf(client, 0x17), ImageChecksum(firmware, 262144, 0, 262144));

        // The upper address 0x4000 places the boot image from 0x40000000.
        const std::vector<std::string> boot = Image(0x4000, 100);
        EXPECT_EQ(Transfer(client, 0x18, boot), 0);
        EXPECT_EQ(ValueOf(client, 0x19), ImageChecksum(boot, 32768, 0x40000000, 0x7500));

        EXPECT_EQ(CommandReply(client, BuildRecord(0x1D, 0, "")), kRecAck);
        HexRecord tdo;
        // After a fresh 0x1D start, a 0x52 record with address field 32 and four zero bytes must
        // return the data DDB0120A.
        EXPECT_EQ(CommandReply(client, BuildRecord(0x52, 32, "00000000"), &tdo), 0x52);
        EXPECT_EQ(RecordDataToHex(tdo), "DDB0120A");
        // Command 0x77 is answered with type 0x13 rather than an acknowledgement.
        EXPECT_EQ(CommandReply(client, BuildRecord(0x77, 0, "")), 0x13);

        // SIGTERM ends the process with exit status 0 and lets it print its summary.
        EXPECT_EQ(vdev.Stop(SIGTERM), 0);
        const std::string out = vdev.Stdout();
        EXPECT_NE(out.find("summary: mode monitor"), std::string::npos) << out;
        // The summary counts every image record: 302 firmware records and 102 boot records give
        // 404.
        EXPECT_NE(out.find(Format("%zu image lines", firmware.size() + boot.size())),
                  std::string::npos)
            << out;
    }
}

TEST(VdevProcess, CarriesOutTheWholeDemoUpdate) {
    TVdevProcess vdev;
    ASSERT_TRUE(vdev.Start({"--udp", "0", "--ram-map", DemoFile("RamMapping.ini")}))
        << vdev.Error();
    TDeviceLink client;
    ASSERT_TRUE(client.OpenUdp(vdev.UdpPort()));
    Synchronise(client);
    EXPECT_EQ(ValueOf(client, 0x15), 12);
    HexRecord id, revision;
    EXPECT_EQ(CommandReply(client, BuildRecord(0x16, 0, ""), &id), 0x16);
    EXPECT_TRUE(IsValidDeviceID(BytesToHex(id.Data, id.Count)));
    EXPECT_EQ(CommandReply(client, BuildRecord(0x26, 0, ""), &revision), 0x26);
    // Values read before the update: 0x1A gives 0x0100, the firmware checksum is 0x0000 and 0x2B
    // gives 0x0001.
    EXPECT_EQ(ValueOf(client, 0x1A), 0x0100);
    EXPECT_EQ(ValueOf(client, 0x17), 0x0000);
    EXPECT_EQ(ValueOf(client, 0x2B), 0x0001);

    const std::vector<std::string> firmware = FileLines(DemoFile("Dev12/Firmware.hex"));
    EXPECT_GT(firmware.size(), 32768u);
    EXPECT_EQ(Transfer(client, 0x1D, firmware), 0);
    EXPECT_EQ(ValueOf(client, 0x17), 0x8F2F) << "the checksum the demo script expects";
    // After the firmware checksum is read, command 0x1A writes 0x0200.
    EXPECT_EQ(CommandReply(client, BuildRecord(0x1A, 0, "0200")), kRecAck);

    const std::vector<std::string> boot = FileLines(DemoFile("BootExt.hex"));
    EXPECT_EQ(Transfer(client, 0x18, boot), 0);
    EXPECT_EQ(ValueOf(client, 0x19), ImageChecksum(boot, 32768, 0x40000000, 0x7500));
    EXPECT_EQ(CommandReply(client, BuildRecord(0x28, 0, "")), kRecAck);

    EXPECT_EQ(CommandReply(client, BuildRecord(0x31, 0, "")), kRecAck);
    // The text travels as hex data in the record, acknowledged like the bare 0x31 before it and
    // the 0x32 after it.
    EXPECT_EQ(CommandReply(client, BuildRecord(0x30, 0, StrToHex("UPDATER DEMO"))), kRecAck);
    EXPECT_EQ(CommandReply(client, BuildRecord(0x32, 0, "")), kRecAck);

    // -1 means every JTAG line passed.
    EXPECT_EQ(PlayJtag(client, DemoFile("Logic")), -1);
    // The restart is not answered; the firmware then answers report queries again.
    ASSERT_TRUE(client.Send(BuildRecord(0x10, 0, "") + "\r"));
    // After the restart the device answers the poll with DEV12 again.
    EXPECT_EQ(client.Exchange("?", "\r\n"), "DEV12\r\n");

    // SIGINT also ends the process with status 0.
    EXPECT_EQ(vdev.Stop(SIGINT), 0);
    const std::string log = vdev.Log();
    EXPECT_NE(log.find("end of image after 32786 lines, flash checksum 8F2F"), std::string::npos);
    EXPECT_NE(log.find("mode monitor -> firmware"), std::string::npos);
    // Setting UPDATER_VDEV_LOG keeps a copy of the log at that path.
    if (const char* keep = std::getenv("UPDATER_VDEV_LOG"))
        WriteTextFile(keep, log);
}

TEST(VdevProcess, RecoversAMissingBootMonitorThroughTheRomBootLoader) {
    TVdevProcess vdev;
    // --no-monitor starts the device without a boot monitor, and --boot-checksum sets the value
    // the mini boot reports.
    ASSERT_TRUE(vdev.Start({"--pty", "--no-monitor", "--boot-checksum", "1A2B"})) << vdev.Error();
    TDeviceLink client;
    ASSERT_TRUE(client.OpenPty(vdev.PtyPath()));
    EXPECT_EQ(client.Exchange("?", "\r\n"), "DEV12\r\n");
    EXPECT_EQ(client.Exchange("1yU", "\r\n"), "yU1\r\n");
    EXPECT_EQ(client.Exchange("254yU", "\r\n"), "yU254\r\n");
    ASSERT_TRUE(client.Send("%"));
    // With no boot monitor the handshake character gets no answer for 300 ms.
    EXPECT_TRUE(client.Quiet(300)) << "no boot monitor answers the handshake";

    // The same device then answers the ROM boot loader's synchronisation.
    EXPECT_EQ(client.Exchange("?", "\r\n"), "Synchronized\r\n");
    EXPECT_EQ(client.Exchange("Synchronized\r", "\r\n"), "OK\r\n");
    EXPECT_EQ(client.Exchange("12000\r", "\r\n"), "OK\r\n");
    EXPECT_EQ(client.Exchange("A 0\r", "\r\n"), "0\r\n");
    PlayMiniBoot(client, DemoFile("MiniBoot.txt"));
    EXPECT_EQ(client.Exchange("U 09762\r", "\r\n"), "0\r\n");
    // Starts the loaded mini boot at 0x40000200.
    EXPECT_EQ(client.Exchange(Format("G %u T\r", 0x40000200u), "\r\n"), "0\r\n");

    EXPECT_EQ(ValueOf(client, 0x17), 0x1A2B) << "the mini boot reports the boot checksum";
    // The mini boot answers the same handshake as a boot monitor, ending in a ready record of type
    // 0x11.
    EXPECT_EQ(client.Exchange("%", "."), ".");
    HexRecord ready;
    ASSERT_TRUE(DecodeRecord(client.Exchange(".", "\r"), ready));
    EXPECT_EQ(ready.Type, 0x11);

    // The extended boot, written by the mini boot when it restarts, is the new boot monitor.
    const std::vector<std::string> boot = FileLines(DemoFile("BootExt.hex"));
    EXPECT_EQ(Transfer(client, 0x18, boot), 0);
    EXPECT_EQ(ValueOf(client, 0x19), ImageChecksum(boot, 32768, 0x40000000, 0x7500));
    // The restart record is sent without waiting for a reply, because none comes.
    ASSERT_TRUE(client.Send(BuildRecord(0x10, 0, "") + "\r"));
    Synchronise(client);
    // The device now runs the new boot monitor, which reports 0x0000 for 0x17 instead of 0x1A2B.
    EXPECT_EQ(ValueOf(client, 0x17), 0x0000) << "the boot monitor reports the firmware checksum";
    EXPECT_EQ(vdev.Stop(SIGTERM), 0);
    EXPECT_NE(vdev.Log().find("written the extended boot as boot monitor"), std::string::npos);
}

TEST(VdevProcess, PromptsAnOpenedSerialPortAndTakesTheTerminalSyntaxOfOlderFirmware) {
    TVdevProcess vdev;
    // --prompt 50 makes the device send "?" and CR LF by itself once the port is opened.
    ASSERT_TRUE(vdev.Start({"--pty", "--prompt", "50"})) << vdev.Error();
    TDeviceLink client;
    ASSERT_TRUE(client.OpenPty(vdev.PtyPath()));
    EXPECT_EQ(client.ReadUntil("?\r\n"), "?\r\n") << "prompted before anything was sent";
    // The older syntax puts the number after "yU" and ends with CR, and the answer puts the number
    // first.
    EXPECT_NE(client.Exchange("\ryU2\r", "2yU\r\n"), "");
    EXPECT_NE(client.Exchange("yU253\r", "253yU\r\n"), "");
    EXPECT_NE(client.Exchange("%", "."), "") << "the boot monitor answers";
    EXPECT_EQ(vdev.Stop(SIGTERM), 0);
}

TEST(VdevProcess, RepliesNoSoonerThanTheDevicesTimeAndTheSerialWireAllow) {
    // The start record with its CR is 12 bytes on the wire.
    const std::string start = BuildRecord(0x1D, 0, "") + "\r";
    // At 1200 baud, 12 bytes out and 3 back at 10 bits a byte take (12 + 3) * 10 / 1200 = 0.125 s;
    // with a reply delay of 0.1 s on top, the least is 0.225 s.
    struct Case {
        TKind kind;
        std::vector<std::string> args;
        double seconds;  // the least a real device and its wire would take
    } cases[] = {
        {TKind::Udp, {"--udp", "0", "--reply-delay", "200000"}, 0.2},
        // 12 bytes out and ".1" CR back, 10 bits a byte at 1200 baud.
        {TKind::Pty, {"--pty", "--baud", "1200"}, (12 + 3) * 10 / 1200.0},
        {TKind::Pty, {"--pty", "--baud", "1200", "--reply-delay", "100000"}, 0.1 + 0.125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TVdevProcess vdev;
        std::vector<std::string> args = c.args;
        // --start monitor lets the start record be answered without synchronising first.
        args.insert(args.end(), {"--start", "monitor"});
        ASSERT_TRUE(vdev.Start(args)) << vdev.Error();
        TDeviceLink client;
        ASSERT_TRUE(Connect(client, vdev, c.kind));
        // Two commands, so the delay is checked for each reply and not only the first.
        for (int i = 0; i < 2; ++i) {
            const auto sent = std::chrono::steady_clock::now();
            HexRecord reply;
            ASSERT_TRUE(client.Command(start, reply));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
            EXPECT_EQ(reply.Type, kRecAck);
            // Only a lower bound is checked, because the time the host adds varies.
            EXPECT_GE(took.count(), c.seconds);
        }
        EXPECT_EQ(vdev.Stop(SIGTERM), 0);
    }
}

TEST(VdevProcess, ASecondTcpClientWaitsUntilTheFirstLeaves) {
    TVdevProcess vdev;
    ASSERT_TRUE(vdev.Start({"--tcp", "0"})) << vdev.Error();
    TDeviceLink first, second;
    ASSERT_TRUE(first.OpenTcp(vdev.TcpPort()));
    EXPECT_EQ(first.Exchange("?", "\r\n"), "DEV12\r\n");
    // The second connection is accepted, but its input is not answered while the first client is
    // connected.
    ASSERT_TRUE(second.OpenTcp(vdev.TcpPort()));
    ASSERT_TRUE(second.Send("5yU"));
    EXPECT_TRUE(second.Quiet(300));
    EXPECT_EQ(first.Exchange("?", "\r\n"), "DEV12\r\n") << "the first client is still served";
    first.Close();
    // Once the first client closes, the waiting "5yU" is answered.
    EXPECT_EQ(second.ReadUntil("\r\n"), "yU5\r\n");
    EXPECT_EQ(vdev.Stop(SIGTERM), 0);
}

TEST(VdevProcess, DropsTheTcpConnectionOnRequestAndKeepsItsStateForTheNextClient) {
    TVdevProcess vdev;
    // --drop-after 3 makes the device close the connection after the third exchange.
    ASSERT_TRUE(vdev.Start({"--tcp", "0", "--drop-after", "3"})) << vdev.Error();
    TDeviceLink client;
    ASSERT_TRUE(client.OpenTcp(vdev.TcpPort()));
    EXPECT_EQ(client.Exchange("?", "\r\n"), "DEV12\r\n");
    EXPECT_EQ(client.Exchange("1yU", "\r\n"), "yU1\r\n");
    EXPECT_EQ(client.Exchange("254yU", "\r\n"), "yU254\r\n");
    EXPECT_TRUE(client.PeerClosed());
    TDeviceLink again;
    ASSERT_TRUE(again.OpenTcp(vdev.TcpPort()));
    // The new client continues from the state the first left behind: the handshake "%" gets the
    // boot monitor's ".".
    EXPECT_EQ(again.Exchange("%", "."), ".") << "the device went on into its boot monitor";
    EXPECT_EQ(vdev.Stop(SIGTERM), 0);
    EXPECT_NE(vdev.Log().find("TCP connection dropped (fault)"), std::string::npos);
}

TEST(VdevProcess, ForgetsTheHalfRecordOfAClientThatLeftMidTransfer) {
    TVdevProcess vdev;
    ASSERT_TRUE(vdev.Start({"--tcp", "0", "--start", "monitor"})) << vdev.Error();
    {
        TDeviceLink client;
        ASSERT_TRUE(client.OpenTcp(vdev.TcpPort()));
        EXPECT_EQ(CommandReply(client, BuildRecord(0x1D, 0, "")), kRecAck);
        // Half a data record, after which the block ends and the client's link closes.
        ASSERT_TRUE(client.Send(":1000000001020304"));
    }
    TDeviceLink next;
    ASSERT_TRUE(next.OpenTcp(vdev.TcpPort()));
    // The next client's command is answered normally, so the half record was dropped rather than
    // joined to new input.
    EXPECT_EQ(ValueOf(next, 0x15), 12);
    EXPECT_EQ(vdev.Stop(SIGTERM), 0);
    EXPECT_NE(vdev.Log().find("TCP client disconnected"), std::string::npos);
}

TEST(VdevProcess, ServesTheSerialPortAgainAfterItWasClosedAndReopened) {
    TVdevProcess vdev;
    ASSERT_TRUE(vdev.Start({"--pty"})) << vdev.Error();
    // Each of three rounds opens and closes the terminal, and each gets its answer.
    for (int round = 0; round < 3; ++round) {
        TDeviceLink client;
        ASSERT_TRUE(client.OpenPty(vdev.PtyPath()));
        EXPECT_EQ(client.Exchange(Format("%dyU", round), "\r\n"), Format("yU%d\r\n", round));
    }
    EXPECT_EQ(vdev.Stop(SIGTERM), 0);
    EXPECT_NE(vdev.Log().find("serial port closed"), std::string::npos);
}

TEST(VdevProcess, LinksAComNameToItsTerminalAndRemovesTheLinkAtExit) {
    TempDir map;
    TVdevProcess vdev;
    // --com creates COM7 in the map folder as a symbolic link to the terminal.
    ASSERT_TRUE(vdev.Start({"--pty", "--com", "COM7", "--device-map", map.path()})) << vdev.Error();
    // Zeroed and read with one byte to spare, so the link target always ends in NUL.
    char target[256] = {};
    ASSERT_GT(::readlink((map / "COM7").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), vdev.PtyPath());
    TDeviceLink client;
    ASSERT_TRUE(client.OpenPty(map / "COM7"));
    EXPECT_EQ(client.Exchange("?", "\r\n"), "DEV12\r\n");
    EXPECT_EQ(vdev.Stop(SIGTERM), 0);
    struct stat st {};
    // After the exit the link is gone, so lstat fails.
    EXPECT_NE(::lstat((map / "COM7").c_str(), &st), 0);
}

TEST(VdevProcess, RefusesBadOptionsWithUsageAndExitStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // 70000 exceeds 65535, and "x" is not a rate.
    const Case cases[] = {
        {{}, "no transport"},
        {{"--udp", "70000"}, "--udp"},
        {{"--tcp", "0", "--nak-rate", "x"}, "--nak-rate"},
    };
    for (const Case& c : cases) {
        TVdevProcess vdev;
        // Bad options end the run with status 2 and print the usage on stderr.
        EXPECT_EQ(vdev.RunToEnd(c.args), 2) << c.reason;
        EXPECT_NE(vdev.Stderr().find(c.reason), std::string::npos) << vdev.Stderr();
        EXPECT_NE(vdev.Stderr().find("Usage: updater-vdev"), std::string::npos);
    }
}

TEST(VdevProcess, ReportsATransportThatCannotBeOpened) {
    TVdevProcess holder;
    ASSERT_TRUE(holder.Start({"--tcp", "0"})) << holder.Error();
    TVdevProcess second;
    // The first process already holds the port, so the second cannot listen and exits with status
    // 1.
    EXPECT_EQ(second.RunToEnd({"--tcp", std::to_string(holder.TcpPort())}), 1);
    EXPECT_NE(second.Stderr().find("cannot listen"), std::string::npos) << second.Stderr();
}

TEST(VdevPlay, PlaysTheDemoUpdateAgainstTheVirtualDevice) {
    struct Case {
        TKind kind;
        std::vector<std::string> faults;
        int status;
        const char* output;
        const char* summary;
    };
    // Each case plays the demo script against a fresh device with the given faults, then checks
    // the script's exit status, a line of its output and the device's summary.
    const Case cases[] = {
        {TKind::Udp, {}, 0, "Program operation completed", "flash checksum 8F2F"},
        {TKind::Tcp, {"--nak-line", "7:3"}, 0, "3 lines refused and sent again", "6 NAKs"},
        {TKind::Pty, {"--no-monitor"}, 0, "Boot Checksum : 1A2B", "mode firmware"},
        {TKind::Tcp,
         {"--start", "rom"},
         0,
         "The device is in its ROM boot loader",
         "mode firmware"},
        {TKind::Udp, {"--corrupt-ram"}, 1, "Failed: Checksum error", "mode monitor"},
        {TKind::Udp, {"--type", "99"}, 1, "Failed: Device not supported !", "mode firmware"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KindName(c.kind));
        TVdevProcess vdev;
        std::vector<std::string> args = TransportArgs(c.kind);
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        ASSERT_TRUE(vdev.Start(args)) << vdev.Error();
        // The script is told the transport and the path or port of the running device.
        const std::string link = c.kind == TKind::Pty   ? "--pty " + vdev.PtyPath()
                                 : c.kind == TKind::Udp ? "--udp " + std::to_string(vdev.UdpPort())
                                                        : "--tcp " + std::to_string(vdev.TcpPort());
        const std::string out = vdev.Dir() / "play.out";
        // The script's output and errors go to play.out in the process's folder, and the paths are
        // single-quoted for the shell.
        const std::string command = std::string(std::getenv("UPDATER_TEST_TOOLS")) +
                                    "/updater-vdev/updater-vdev-play '" + UPDATER_DEMO_DIR + "' " +
                                    link + " > '" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        // The script must have exited rather than been ended by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_NE(ReadTextFile(out).find(c.output), std::string::npos) << ReadTextFile(out);
        EXPECT_EQ(vdev.Stop(SIGTERM), 0);
        EXPECT_NE(vdev.Stdout().find(c.summary), std::string::npos) << vdev.Stdout();
    }
}
