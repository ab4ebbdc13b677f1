// The command line of updater-vdev.

#include "VdevOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "programming/IntelHex.h"

namespace {

// Parses with an empty default for the device map folder, so only tests that pass --device-map get
// one.
bool Parse(const std::vector<std::string>& args, TVdevOptions& options, std::string& error) {
    return ParseVdevOptions(args, "", options, error);
}

}  // namespace

TEST(VdevOptions, TakesIdentityTransportsAndFaults) {
    TVdevOptions o;
    std::string error;
    // An option's value comes either after '=', as in --tcp=10501, or as the next argument; pairs
    // such as 5:3 give a line and a count.
    ASSERT_TRUE(Parse({"--udp",
                       "0",
                       "--tcp=10501",
                       "--pty",
                       "--type",
                       "14",
                       "--id",
                       "01020304050607",
                       "--revision",
                       "2",
                       "--version",
                       "0x0203",
                       "--checksum",
                       "beef",
                       "--components",
                       "none",
                       "--start",
                       "rom",
                       "--nak-line",
                       "5:3",
                       "--nak-rate",
                       "0.25",
                       "--silent-after",
                       "10",
                       "--drop-after",
                       "4",
                       "--erase-progress",
                       "8",
                       "--reply-delay",
                       "100",
                       "--baud",
                       "115200",
                       "--resend-block",
                       "2:3",
                       "--rom-silent"},
                      o, error))
        << error;
    EXPECT_TRUE(o.Pty);
    EXPECT_EQ(o.UdpPort, 0);
    EXPECT_EQ(o.TcpPort, 10501);
    EXPECT_EQ(o.Device.DeviceType, 14);
    // --id gives seven bytes as 14 hex digits, and the parser adds the eighth byte, a CRC, so the
    // full eight-byte identity passes IsValidDeviceID.
    EXPECT_TRUE(IsValidDeviceID(BytesToHex(o.Device.Id.data(), 8))) << "the CRC is appended";
    EXPECT_EQ(o.Device.BoardRevision, 2);
    EXPECT_EQ(o.Device.Version, 0x0203);
    // --checksum reads hex without a prefix, so "beef" becomes 0xBEEF, while --version accepts the
    // 0x prefix.
    EXPECT_EQ(o.Device.FirmwareChecksum, 0xBEEF);
    // "none" yields an empty component list rather than a list with one entry.
    EXPECT_TRUE(o.Device.Components.empty());
    EXPECT_EQ(o.Device.Start, TStartMode::RomLoader);
    EXPECT_EQ(o.Device.NakLine, 5u);
    EXPECT_EQ(o.Device.NakTimes, 3u);
    EXPECT_DOUBLE_EQ(o.Device.NakRate, 0.25);
    EXPECT_EQ(o.Device.SilentAfter, 10);
    EXPECT_EQ(o.Device.DropAfter, 4);
    EXPECT_EQ(o.Device.EraseProgress, 8);
    EXPECT_EQ(o.ReplyDelayUs, 100u);
    EXPECT_EQ(o.Baud, 115200u);
    EXPECT_EQ(o.Device.ResendBlock, 2u);
    EXPECT_EQ(o.Device.ResendTimes, 3u);
    EXPECT_TRUE(o.Device.RomSilent);
}

TEST(VdevOptions, RejectsNonsenseWithAReasonNamingTheOption) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // Every failure must carry a reason, usually the option name. The cases cover ranges (ports
    // above 65535 or negative, type 0 and 256, a rate of 1.5), malformed values, options that need
    // another, repeats, options that exclude each other and a missing file. A flash base of
    // 0xFFFF0000 plus 131072 (0x20000) bytes ends at 0x100010000, past 4 GiB.
    const Case cases[] = {
        {{}, "no transport"},
        {{"--udp", "65536"}, "--udp"},
        {{"--udp", "-1"}, "--udp"},
        {{"--udp"}, "--udp: 1 required PORT missing"},
        {{"--udp", "0", "--type", "0"}, "--type"},
        {{"--udp", "0", "--type", "256"}, "--type"},
        {{"--udp", "0", "--id", "0102"}, "--id"},
        {{"--udp", "0", "--id", "01020304050607GG"}, "--id"},
        {{"--udp", "0", "--version", "12345"}, "--version"},
        {{"--udp", "0", "--start", "boot"}, "--start"},
        {{"--udp", "0", "--nak-rate", "1.5"}, "--nak-rate"},
        {{"--udp", "0", "--nak-line", "0"}, "--nak-line"},
        {{"--udp", "0", "--nak-line", "3:"}, "--nak-line"},
        {{"--udp", "0", "--drop-after", "3"}, "--drop-after needs --tcp"},
        {{"--udp", "0", "--com", "COM3"}, "--com needs --pty"},
        {{"--pty", "--com", "COM3"}, "--device-map"},
        {{"--pty", "--com", "ttyS0", "--device-map", "/tmp"}, "--com"},
        {{"--udp", "0", "--frobnicate"}, "not expected: --frobnicate"},
        {{"--udp", "0", "--pty=yes"}, "option --pty takes no value"},
        {{"--udp", "0", "--baud", "115200"}, "--baud needs --pty"},
        {{"--pty", "--baud", "10"}, "--baud"},
        {{"--pty", "--reply-delay", "2000000"}, "--reply-delay"},
        {{"--pty", "--resend-block", "0"}, "--resend-block"},
        {{"--udp", "1", "--udp", "2"}, "--udp"},
        {{"--udp", "0", "--quiet", "--verbose"}, "exclude"},
        {{"--udp", "0", "--ram-map", "/nonexistent/RamMapping.ini"}, "does not exist"},
        {{"--udp", "0", "--flash-base", "FFFF0000", "--flash-size", "131072"}, "4 GiB"},
        {{"--udp", "0", "--components", "1,x"}, "--components"},
    };
    for (const Case& c : cases) {
        TVdevOptions o;
        std::string error;
        // The parse must fail and leave a message, and the message is checked by substring so the
        // wording around the reason can change.
        EXPECT_FALSE(Parse(c.args, o, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(VdevOptions, ReadsTheRamWindowFromTheMemoryMap) {
    TempDir dir;
    // Values carry a '$' prefix and are hex; this file uses CR LF line ends, while Bad.ini below
    // uses LF.
    WriteTextFile(dir / "RamMapping.ini",
                  "[INFO]\r\nMAP_RAM_ITVECTORS_START=$40001000\r\n"
                  "MAP_FUNC_BOOTEXT2MINI_END=$400013FF\r\n");
    TVdevOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--udp", "0", "--ram-map", dir / "RamMapping.ini"}, o, error)) << error;
    EXPECT_EQ(o.Device.RamBase, 0x40001000u);
    // The length is end - start + 1: 0x400013FF - 0x40001000 + 1 = 0x400.
    EXPECT_EQ(o.Device.RamSumLength, 0x400u);
    WriteTextFile(dir / "Bad.ini", "[INFO]\nMAP_FUNC_BOOTEXT2MINI_END=$3FFFFFFF\n");
    // A memory map whose end lies at 0x3FFFFFFF is refused; the options object is reused here, so
    // only the result is checked.
    EXPECT_FALSE(Parse({"--udp", "0", "--ram-map", dir / "Bad.ini"}, o, error));
}

TEST(VdevOptions, KeepsAGivenIdAsItIsButWarnsWhenItsCrcIsWrong) {
    TVdevOptions o;
    std::string error;
    // Sixteen hex digits give all eight bytes, so the parser adds no CRC and keeps the last byte
    // as given.
    ASSERT_TRUE(Parse({"--udp", "0", "--id", "0102030405060700"}, o, error));
    EXPECT_EQ(o.Device.Id[7], 0x00);
    // A wrong CRC is only a warning: the parse succeeds with exactly one warning, and that warning
    // names the CRC.
    ASSERT_EQ(o.Warnings.size(), 1u);
    EXPECT_NE(o.Warnings[0].find("CRC"), std::string::npos);
}

TEST(VdevOptions, TakesTheDeviceMapFolderFromTheDefault) {
    TVdevOptions o;
    std::string error;
    // The second argument is the device map folder used when --device-map is absent.
    ASSERT_TRUE(ParseVdevOptions({"--pty", "--com", "COM12"}, "/tmp/map", o, error)) << error;
    EXPECT_EQ(o.DeviceMap, "/tmp/map");
    EXPECT_EQ(o.ComName, "COM12");
}
