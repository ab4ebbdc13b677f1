// The work folder: each device's settings file as the program reads it, the local UDP ports
// chosen for devices that name none, the installation's settings put back, and the lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FleetWork.h"
#include "TestSupport.h"
#include "platform/IniFile.h"
#include "sequencer/Installation.h"

namespace {

// A line that fails to parse reports its first error as a non-fatal failure and returns a default
// device, so the test still runs on to its later checks.
TFleetDevice DeviceOf(const std::string& line) {
    TDeviceList list;
    EXPECT_TRUE(list.Parse(line)) << (list.Errors().empty() ? "" : list.Errors()[0]);
    return list.Devices().empty() ? TFleetDevice{} : list.Devices()[0];
}

// These are the installation's own settings. The cases show its COM port, remote address, remote
// port, local port and reply timeout of 17 wherever a device line names no other value.
const TFleetWork::TSettings kBase = {"COM7", "127.0.0.9", 10501, 10502, 17};

}  // namespace

// The localPort field is what the test passes to WriteSettings. The fields after it are the values
// TInstallation must read back.
struct SettingsCase {
    const char* line;
    int localPort;
    const char* comPort;
    int conType;
    const char* remoteIp;
    int remotePort;
    int expectedLocal;
};

class FleetWorkSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(FleetWorkSettings, AreWhatTheProgramReadsForTheLinkWithoutCorrection) {
    const SettingsCase& c = GetParam();
    TempDir dir;
    TFleetWork work(dir / "work");
    std::string error;
    ASSERT_TRUE(work.Open(&error)) << error;
    const TFleetDevice device = DeviceOf(c.line);
    ASSERT_TRUE(work.WriteSettings(device, c.localPort, kBase, &error)) << error;
    // Each device gets its own Updater.ini in a folder named after it, inside the work folder.
    EXPECT_EQ(work.SettingsFile("dev"), dir / "work/dev/Updater.ini");

    // The program's own loader reads the file, as "-c=" makes it.
    TInstallation installation;
    installation.InstallDir = dir.path();
    installation.ConfigFile = work.SettingsFile("dev");
    ASSERT_TRUE(installation.ReadSettings());
    // The written file must also pass the program's own validation, so no value in it needs
    // correcting later.
    EXPECT_TRUE(installation.ValidateSettings(false));
    EXPECT_EQ(installation.COMPort, c.comPort);
    EXPECT_EQ(installation.ConType, c.conType);
    EXPECT_EQ(installation.RemoteIP, c.remoteIp);
    EXPECT_EQ(installation.RemotePort, c.remotePort);
    EXPECT_EQ(installation.LocalPort, c.expectedLocal);
    EXPECT_EQ(installation.ReplyTimeout, 17);
}

// A COM line keeps the base remote address and ports, with ConType 1. A UDP line with no local
// port takes the chosen 40001, and one that names 4002 keeps it. A TCP line, given a local port of
// 0, keeps the base 10502.
INSTANTIATE_TEST_SUITE_P(
    Links, FleetWorkSettings,
    ::testing::Values(
        SettingsCase{"dev COM3", 0, "COM3", 1, "127.0.0.9", 10501, 10502},
        SettingsCase{"dev udp:127.0.0.1:4000", 40001, "COM7", 2, "127.0.0.1", 4000, 40001},
        SettingsCase{"dev udp:127.0.0.1:4000:4002", 4002, "COM7", 2, "127.0.0.1", 4000, 4002},
        SettingsCase{"dev tcp:127.0.0.1:23", 0, "COM7", 3, "127.0.0.1", 23, 10502}));

// COM and TCP devices get 0. A UDP device that names its local port keeps it (4567). Every other
// UDP device gets a distinct, nonzero port that is not one already named.
TEST(FleetWork, ChoosesDistinctLocalPortsThatNoDeviceNames) {
    TDeviceList list;
    ASSERT_TRUE(
        list.Parse("a udp:127.0.0.1:1000\nb udp:127.0.0.2:1000:4567\nc COM3\n"
                   "d udp:127.0.0.3:1000\ne tcp:127.0.0.1:1000\nf udp:127.0.0.4:1000\n"));
    std::string error;
    const std::vector<int> ports = TFleetWork::ChooseLocalPorts(list.Devices(), &error);
    ASSERT_EQ(ports.size(), 6u) << error;
    EXPECT_EQ(ports[1], 4567);
    EXPECT_EQ(ports[2], 0);
    EXPECT_EQ(ports[4], 0);
    const std::set<int> chosen = {ports[0], ports[3], ports[5]};
    EXPECT_EQ(chosen.size(), 3u);
    EXPECT_FALSE(chosen.count(0));
    EXPECT_FALSE(chosen.count(4567));
}

TEST(FleetWork, PutsTheInstallationsSettingsFileBackAsItWas) {
    TempDir dir;
    const std::string original = "[Config]\r\nConType=2\r\n; a technician's note\r\n";
    WriteTextFile(dir / "Updater.ini", original);
    TFleetWork work(dir / "work");
    // The file's exact bytes are kept, CR LF and comment included, so the restore can put them
    // back unchanged.
    work.KeepInstallationSettings(dir / "Updater.ini");
    // What each program does at its end.
    WriteTextFile(dir / "Updater.ini", "[Config]\r\nConType=1\r\n");
    std::string error;
    ASSERT_TRUE(work.RestoreInstallationSettings(&error)) << error;
    EXPECT_EQ(ReadTextFile(dir / "Updater.ini"), original);
}

TEST(FleetWork, RemovesASettingsFileTheInstallationDidNotHave) {
    TempDir dir;
    TFleetWork work(dir / "work");
    // With no file present when the settings are kept, the restore deletes whatever a program
    // wrote there since.
    work.KeepInstallationSettings(dir / "Updater.ini");
    WriteTextFile(dir / "Updater.ini", "[Config]\r\nConType=1\r\n");
    std::string error;
    ASSERT_TRUE(work.RestoreInstallationSettings(&error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "Updater.ini"));
}

TEST(FleetWork, KeepsASecondFleetOutOfItsFolder) {
    TempDir dir;
    TFleetWork first(dir / "work"), second(dir / "work");
    std::string error;
    ASSERT_TRUE(first.Open(&error)) << error;
    // While first holds the folder open, a second Open on the same folder fails and says why.
    EXPECT_FALSE(second.Open(&error));
    EXPECT_NE(error.find("another updater-fleet works in the work folder"), std::string::npos)
        << error;
}
