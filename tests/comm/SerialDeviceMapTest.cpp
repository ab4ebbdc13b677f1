/*
 * Tests that map serial device names to COM port names: the natural order of names, COM numbers
 * generated from device names, listing and looking up links in the folder named by
 * UPDATER_DEVICEMAP, and the choice between that folder and the devices found under given system
 * roots. The fixture points the environment variable at a private folder in SetUp and puts it back
 * in TearDown, so each fixture test sees only the links it makes itself.
 */
#include "comm/SerialDeviceMap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "TestSupport.h"

namespace {

// Points UPDATER_DEVICEMAP at a private folder for the life of the fixture.
class DeviceMapFolder : public ::testing::Test {
  protected:
    // The old value is read before setenv overwrites it; HadOld_ tells an unset variable from one
    // set to an empty string, so TearDown can unset it rather than leave it empty.
    void SetUp() override {
        const char* old = ::getenv("UPDATER_DEVICEMAP");
        if (old)
            Saved_ = old, HadOld_ = true;
        ::setenv("UPDATER_DEVICEMAP", Dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (HadOld_)
            ::setenv("UPDATER_DEVICEMAP", Saved_.c_str(), 1);
        else
            ::unsetenv("UPDATER_DEVICEMAP");
    }
    // Each link is a symlink named name inside the folder; the lookups give back the link's own
    // path, so /dev/null serves as the target.
    void Link(const std::string& name, const std::string& target) {
        ASSERT_EQ(::symlink(target.c_str(), (Dir / name).c_str()), 0);
    }

    TempDir Dir;

  private:
    std::string Saved_;
    bool HadOld_ = false;
};

}  // namespace

TEST(SerialDeviceMapOrder, NamesSortNaturallyWithoutRegardToCase) {
    // Numbers compare by value, so COM10 sorts after COM3, and case is ignored, so com3 falls
    // between COM2 and COM10; COMa, with a letter where the digits stand, comes after all of them.
    std::vector<std::string> names = {"COM10", "com3", "COM2", "COM1", "COM21", "COM02", "COMa"};
    std::sort(names.begin(), names.end(), TSerialDeviceMap::NameLess);
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM02", "COM2", "com3", "COM10", "COM21",
                                               "COMa"}));
    // Equal names are not less, which keeps NameLess a strict ordering as std::sort needs.
    EXPECT_FALSE(TSerialDeviceMap::NameLess("COM2", "COM2"));
}

TEST(SerialDeviceMapGenerate, RealPortsThenUsbThenAcmEachByNumberBecomeCom1Onwards) {
    // Only ttyS, ttyUSB and ttyACM followed by a number are kept, so console, ttySx and tty5 drop
    // out; each group is sorted by number (ttyUSB2 before ttyUSB10) and the groups follow each
    // other, so the seven kept devices become COM1 to COM7 under /dev/.
    auto map = TSerialDeviceMap::Generate({"ttyUSB10", "ttyACM0", "console", "ttyS1", "ttyUSB2",
                                           "ttyS0", "ttyUSB1", "ttySx", "tty5", "ttyACM1"});
    TSerialDeviceMap::Entries expected = {
        {"COM1", "/dev/ttyS0"},   {"COM2", "/dev/ttyS1"},    {"COM3", "/dev/ttyUSB1"},
        {"COM4", "/dev/ttyUSB2"}, {"COM5", "/dev/ttyUSB10"}, {"COM6", "/dev/ttyACM0"},
        {"COM7", "/dev/ttyACM1"},
    };
    EXPECT_EQ(map, expected);
    EXPECT_TRUE(TSerialDeviceMap::Generate({}).empty());
}

TEST_F(DeviceMapFolder, EnumComPortsListsTheComLinksOfTheFolderInPortOrder) {
    Link("COM10", "/dev/null");
    Link("COM2", "/dev/null");
    Link("com1", "/dev/null");
    Link("LPT1", "/dev/null");  // not a serial port name: not offered
    WriteTextFile(Dir / "README", "x");
    // The list starts with a stale entry to show that EnumComPorts replaces its contents rather
    // than appending; README is not a link and is not listed.
    std::vector<std::string> list = {"stale"};
    EnumComPorts(list);
    EXPECT_EQ(list, (std::vector<std::string>{"com1", "COM2", "COM10"}));
}

TEST_F(DeviceMapFolder, LookupIgnoresLetterCaseAndGivesEmptyForUnknownNames) {
    Link("COM3", "/dev/null");
    // The result is the link as it is spelled in the folder, COM3, whatever case was asked for.
    EXPECT_EQ(TSerialDeviceMap::DevicePath("com3"), Dir / "COM3");
    EXPECT_EQ(TSerialDeviceMap::DevicePath("COM3"), Dir / "COM3");
    EXPECT_EQ(TSerialDeviceMap::DevicePath("COM4"), "");
    EXPECT_EQ(TSerialDeviceMap::DevicePath(""), "");
}

// A folder that does not exist still clears the list; TearDown restores the variable that this
// test overwrites.
TEST_F(DeviceMapFolder, AMissingMapFolderGivesAnEmptyList) {
    ::setenv("UPDATER_DEVICEMAP", (Dir / "missing").c_str(), 1);
    std::vector<std::string> list = {"stale"};
    EnumComPorts(list);
    EXPECT_TRUE(list.empty());
}

// Explicit roots for sys, dev and the default map folder keep real devices out; with no fixture,
// the variable is cleared by hand and set back at the end.
TEST(SerialDeviceMapCurrent, WithoutAMapFolderTheDevicesPresentAreNamedInTheGeneratedOrder) {
    const char* old = ::getenv("UPDATER_DEVICEMAP");
    const std::string saved = old ? old : "";
    ::unsetenv("UPDATER_DEVICEMAP");
    TempDir root;
    TSerialRoots roots{root / "sys", root / "dev", root / "devicemap"};
    // ttyS0 has a UART, ttyS1 reports none (type 0), ttyS2 has no device at all.
    WriteTextFile(root / "sys/class/tty/ttyS0/type", "4\n");
    std::filesystem::create_directories(root / "sys/class/tty/ttyS0/device");
    WriteTextFile(root / "sys/class/tty/ttyS1/type", "0\n");
    std::filesystem::create_directories(root / "sys/class/tty/ttyS1/device");
    std::filesystem::create_directories(root / "sys/class/tty/ttyS2");
    for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyUSB3", "ttyUSB1", "ttyACM0", "tty1"})
        WriteTextFile(root / ("dev/" + std::string(name)), "");

    // With no folder, Folder is empty and Current falls back to the dev entries: only ttyS0 of the
    // three ttyS devices is kept, tty1 is not a serial name, and ttyUSB1 takes COM2 ahead of
    // ttyUSB3 by number.
    EXPECT_EQ(TSerialDeviceMap::Folder(roots), "");
    EXPECT_EQ(TSerialDeviceMap::Current(roots),
              (TSerialDeviceMap::Entries{{"COM1", root / "dev/ttyS0"},
                                         {"COM2", root / "dev/ttyUSB1"},
                                         {"COM3", root / "dev/ttyUSB3"},
                                         {"COM4", root / "dev/ttyACM0"}}));

    // The default folder, once it exists, is the map.
    std::filesystem::create_directories(root / "devicemap");
    std::filesystem::create_symlink(root / "dev/ttyUSB3", root / "devicemap/COM9");
    // Once the default folder exists it alone is the map: the generated names vanish and only COM9
    // is listed, at its path inside the folder.
    EXPECT_EQ(TSerialDeviceMap::Folder(roots), root / "devicemap");
    EXPECT_EQ(TSerialDeviceMap::Current(roots),
              (TSerialDeviceMap::Entries{{"COM9", root / "devicemap/COM9"}}));

    if (old)
        ::setenv("UPDATER_DEVICEMAP", saved.c_str(), 1);
}
