// The device list: its three link forms, comments, every refusal with its line number, and the
// pairs of devices that must not run side by side.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DeviceList.h"
#include "TestSupport.h"

namespace {

// Puts each text on its own line. It serves as the failure message, so that every error or
// conflict is shown.
std::string Joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts)
        all += t + "\n";
    return all;
}

}  // namespace

TEST(DeviceList, ReadsEachLinkFormBetweenCommentsAndBlankLines) {
    TDeviceList list;
    ASSERT_TRUE(
        list.Parse("# rack A\r\n"
                   "\r\n"
                   "bench-1\tCOM3\r\n"
                   "  rack.a2   udp:10.0.4.21:10500      # chosen local port\r\n"
                   "rack_a3 udp:010.0.4.022:10500:10602\r\n"
                   "RACK-A4 TCP:10.0.4.23:2000\r\n"))
        << Joined(list.Errors());
    const auto& d = list.Devices();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].Name, "bench-1");
    EXPECT_EQ(d[0].Line, 3);
    EXPECT_EQ(d[0].Link.Kind, TFleetLink::TKind::Serial);
    EXPECT_EQ(d[0].Link.ComPort, "COM3");
    EXPECT_EQ(d[1].Link.Kind, TFleetLink::TKind::Udp);
    EXPECT_EQ(d[1].Link.Address, "10.0.4.21");
    EXPECT_EQ(d[1].Link.RemotePort, 10500);
    // Without a third number, the local port is 0.
    EXPECT_EQ(d[1].Link.LocalPort, 0);
    // Leading zeros are decimal, as the settings read them, and are written without.
    EXPECT_EQ(d[2].Link.Text(), "udp:10.0.4.22:10500:10602");
    EXPECT_EQ(d[3].Name, "RACK-A4");
    EXPECT_EQ(d[3].Link.Kind, TFleetLink::TKind::Tcp);
    // Text writes the link kind in lower case, whatever case the list used.
    EXPECT_EQ(d[3].Link.Text(), "tcp:10.0.4.23:2000");
    EXPECT_EQ(d[3].Line, 6);
}

// Pairs a rejected line with a fragment that its error must contain.
struct BadLine {
    const char* line;
    const char* reason;
};

class DeviceListBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(DeviceListBadLine, IsRefusedWithItsLineNumberAndWhatToWrite) {
    TDeviceList list;
    EXPECT_FALSE(list.Parse(std::string("# devices\nok COM1\n") + GetParam().line + "\n"));
    ASSERT_EQ(list.Errors().size(), 1u) << Joined(list.Errors());
    const std::string error = list.Errors()[0];
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListBadLine,
    ::testing::Values(
        BadLine{"alpha", "needs a name, then its link"},
        BadLine{"alpha COM3 COM4", "more than a name and a link"},
        BadLine{"-alpha COM3", "may hold only letters"},
        BadLine{"al/pha COM3", "may hold only letters"},
        BadLine{"OK COM2", "already used on line 2"}, BadLine{"alpha com3", "in capitals: COM3"},
        BadLine{"alpha COM0", "not a serial port"}, BadLine{"alpha COM257", "not a serial port"},
        BadLine{"alpha COM03", "not a serial port"},
        BadLine{"alpha /dev/ttyUSB0", "COMn, udp:ADDRESS:REMOTEPORT[:LOCALPORT] or tcp"},
        BadLine{"alpha udp:127.0.0.1", "write udp:ADDRESS:REMOTEPORT[:LOCALPORT]"},
        BadLine{"alpha tcp:127.0.0.1:1:2", "write tcp:ADDRESS:PORT"},
        BadLine{"alpha udp:256.0.0.1:10", "\"256.0.0.1\" is not an IPv4 address"},
        BadLine{"alpha udp:localhost:10", "\"localhost\" is not an IPv4 address"},
        BadLine{"alpha udp:127.0.0.1:0", "\"0\" is not a number from 1 to 65535"},
        BadLine{"alpha udp:127.0.0.1:10:65536", "\"65536\" is not a number from 1 to 65535"},
        BadLine{"alpha tcp:127.0.0.1:080", "\"080\" is not a number from 1 to 65535"}));

TEST(DeviceList, ReportsEveryBadLineNotOnlyTheFirst) {
    TDeviceList list;
    EXPECT_FALSE(list.Parse("a COM1\nb\nc COM2\nd udp:1.2.3:4\n"));
    ASSERT_EQ(list.Errors().size(), 2u) << Joined(list.Errors());
    EXPECT_EQ(list.Errors()[0].rfind("line 2: ", 0), 0u);
    EXPECT_EQ(list.Errors()[1].rfind("line 4: ", 0), 0u);
}

TEST(DeviceList, RefusesAListThatNamesNoDevice) {
    TDeviceList list;
    // The text holds only a comment, an empty line and a line of blanks. No line earns its own
    // error, but the list as a whole earns one.
    EXPECT_FALSE(list.Parse("# nothing yet\n\n   \n"));
    ASSERT_EQ(list.Errors().size(), 1u);
    EXPECT_NE(list.Errors()[0].find("names no device"), std::string::npos);
}

TEST(DeviceList, SaysWhichFileItCannotRead) {
    TempDir dir;
    TDeviceList list;
    // Load is given a path in an empty temporary folder, and its one error must name that path.
    EXPECT_FALSE(list.Load(dir / "missing.txt"));
    ASSERT_EQ(list.Errors().size(), 1u);
    EXPECT_NE(list.Errors()[0].find(dir / "missing.txt"), std::string::npos);
}

// name becomes the test's suffix through the generator at the end of the instantiation.
struct ConflictCase {
    const char* name;
    const char* list;
    const char* conflict;  // empty: none
};

class DeviceListConflict : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(DeviceListConflict, IsFoundBeforeAnythingRuns) {
    // COM3 and COM4 are two names of one adapter; COM5 and COM6 are not in the map.
    const std::map<std::string, std::string> map = {
        {"COM3", "/dev/ttyUSB0"}, {"COM4", "/dev/ttyUSB0"}, {"COM7", "/dev/ttyUSB1"}};
    // Looks a port name up in the map above and returns an empty string for a port it does not
    // hold. COM5 and COM6 therefore resolve to nothing and clash only with their own name.
    const auto resolve = [&map](const std::string& port) {
        const auto it = map.find(port);
        return it == map.end() ? std::string() : it->second;
    };
    TDeviceList list;
    // The list must parse cleanly first, because conflicts are a separate check over a parsed
    // list.
    ASSERT_TRUE(list.Parse(GetParam().list)) << Joined(list.Errors());
    const std::vector<std::string> conflicts = list.Conflicts(resolve);
    if (std::string(GetParam().conflict).empty()) {
        EXPECT_TRUE(conflicts.empty()) << Joined(conflicts);
        return;
    }
    ASSERT_EQ(conflicts.size(), 1u) << Joined(conflicts);
    EXPECT_EQ(conflicts[0], GetParam().conflict);
}

// The same remote UDP address and port count as one device even with different local ports. The
// TCP case shows that leading zeros in the address do not hide a duplicate. The last case has no
// conflict: UDP and TCP on one address and port differ, two UDP devices without a local port do
// not share port 0, and COM5, COM6 and the mapped COM7 all differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListConflict,
    ::testing::Values(
        ConflictCase{"OneSerialPortTwice", "a COM5\nb COM6\nc COM5\n",
                     "lines 1 and 3: a and c would share the serial port COM5"},
        ConflictCase{"TwoNamesOfOneAdapter", "a COM3\nb COM7\nc COM4\n",
                     "lines 1 and 3: a and c would share one serial port: COM3 and COM4 both "
                     "lead to /dev/ttyUSB0"},
        ConflictCase{"OneLocalUdpPortTwice",
                     "a udp:10.0.0.1:10500:10502\nb udp:10.0.0.2:10500:10502\n",
                     "lines 1 and 2: a and b would share the local UDP port 10502"},
        ConflictCase{"OneUdpDeviceTwice", "a udp:10.0.0.1:10500\nb udp:10.0.0.1:10500:10600\n",
                     "lines 1 and 2: a and b are one device (udp:10.0.0.1:10500), which must "
                     "not be updated twice at once"},
        ConflictCase{"OneTcpDeviceTwice", "a tcp:10.0.0.1:23\nb tcp:010.0.0.1:23\n",
                     "lines 1 and 2: a and b are one device (tcp:10.0.0.1:23), which must not be "
                     "updated twice at once"},
        ConflictCase{"DistinctDevicesAndChosenLocalPorts",
                     "a udp:10.0.0.1:10500\nb udp:10.0.0.2:10500\nc tcp:10.0.0.1:10500\n"
                     "d COM5\ne COM6\nf COM7\n",
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceList, TwoPortNamesLinkedToOneDeviceInTheDeviceMapAreOnePort) {
    TempDir map;
    WriteTextFile(map / "adapter", "");
    // COM9 links to COM3, which links to the adapter file, so both names reach the adapter only if
    // every link is followed.
    std::filesystem::create_symlink(map / "adapter", map / "COM3");
    std::filesystem::create_symlink(map / "COM3", map / "COM9");
    ::setenv("UPDATER_DEVICEMAP", map.path().c_str(), 1);
    TDeviceList list;
    ASSERT_TRUE(list.Parse("a COM3\nb COM9\n"));
    const std::vector<std::string> conflicts = list.Conflicts(TDeviceList::MappedSerialDevice);
    ::unsetenv("UPDATER_DEVICEMAP");
    ASSERT_EQ(conflicts.size(), 1u) << Joined(conflicts);
    // The message names the adapter by its canonical path.
    EXPECT_NE(conflicts[0].find("COM3 and COM9 both lead to " +
                                std::filesystem::canonical(map / "adapter").string()),
              std::string::npos)
        << conflicts[0];
}
