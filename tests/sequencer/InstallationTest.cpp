/*
 * Tests the loading of an installation folder (product description, device and revision lists,
 * Updater.ini settings, RAM map) and the free parsers for product versions and IPv4 addresses. The
 * fixture builds a small, complete folder in a temporary directory. Most tests then spoil or
 * replace one file, load a fresh TInstallation on it, and check the boolean result and
 * FinalMessage. Corrected settings are reported through OnStatusLine, which the fixture collects.
 * Writing settings back is checked for keeping foreign lines, following symbolic links and
 * reporting why a write failed.
 */
#include "sequencer/Installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "TestLists.h"
#include "TestSupport.h"
#include "platform/Convert.h"
#include "platform/IniFile.h"
#include "script/CryptedStringList.h"

namespace {

// A small, complete installation; each test spoils the one piece it is about.
class InstallationTest : public ::testing::Test {
  protected:
    // Version 2.5 with Beta FALSE is what later yields 0x0205: the major number in the high byte,
    // the minor in the low byte, and no beta bit.
    void SetUp() override {
        WriteTextFile(dir / "Product.ini",
                      "[INFO]\r\nCompanyName=Example Works\r\nProductName=Demo Box\r\n"
                      "Version=2.5\r\nBeta=FALSE\r\n");
        // Each device line has three comma-separated fields, and the middle one may be empty. The
        // line for type 13 is second, so IndexOfType(13) is 1.
        WriteList(dir / "Dev.lst", {"12,abc,Model twelve", "13,,Model thirteen"});
        // One section with one key, so a loaded RevFile can be checked by reading Boards/Firmware
        // back.
        WriteList(dir / "Rev.lst", {"[Boards]", "Firmware=Main,Fpga"});
        inst.InstallDir = dir.path();
        // Tests expect this to stay empty when nothing had to be corrected, and to hold exactly
        // one kCorrupt line otherwise.
        inst.OnStatusLine = [this](const std::string& line) { statusLines.push_back(line); };
    }

    // On false the reason is left in inst.FinalMessage, which the assertions print.
    bool Load() { return inst.LoadInstallation(); }

    TempDir dir;
    TInstallation inst;
    std::vector<std::string> statusLines;
};

// The one status line a load reports when a settings value is out of range or the named settings
// file is missing; the load itself still succeeds.
const char kCorrupt[] = "Corrupt configuration detected. Using default settings.";

}  // namespace

TEST_F(InstallationTest, LoadsDescriptionListsSettingsAndRamMapWithDefaults) {
    ASSERT_TRUE(Load()) << inst.FinalMessage;
    EXPECT_EQ(inst.ProductName, "Demo Box");
    EXPECT_EQ(inst.CompanyName, "Example Works");
    EXPECT_EQ(inst.ProductVersion, 0x0205);
    EXPECT_EQ(inst.MainScriptPath, dir / "script.ini");
    EXPECT_EQ(inst.ReadIDScriptPath, dir / "ReadID.ini");
    EXPECT_EQ(inst.DevFilePath, dir / "Dev.lst");
    EXPECT_EQ(inst.RevFilePath, dir / "Rev.lst");
    ASSERT_EQ(inst.Machines.Count(), 2);
    EXPECT_EQ(inst.Machines.IndexOfType(13), 1);
    ASSERT_TRUE(inst.RevFile);
    EXPECT_EQ(inst.RevFile->ReadString("Boards", "Firmware", ""), "Main,Fpga");
    // No Updater.ini at all: the defaults, and nothing was out of range.
    EXPECT_EQ(inst.COMPort, "COM1");
    // The fixture writes no Updater.ini, so every value here is a default.
    EXPECT_EQ(inst.ConType, 1);
    EXPECT_EQ(inst.RemoteIP, "192.168.0.10");
    EXPECT_EQ(inst.RemotePort, 10500);
    EXPECT_EQ(inst.LocalPort, 10500);
    EXPECT_TRUE(statusLines.empty());
    // No RamMapping.ini exists either, so every slot keeps its default.
    EXPECT_EQ(inst.RamMap, kDefaultRamMap);
    // With ConfigFile left unset, it resolves to Updater.ini in the installation folder.
    EXPECT_EQ(inst.ConfigFile, dir / "Updater.ini");
}

TEST_F(InstallationTest, FindsItsFilesWhateverTheirLetterCaseAndSeparators) {
    std::filesystem::rename(dir / "Product.ini", dir / "PRODUCT.INI");
    std::filesystem::create_directories(dir / "Lists");
    std::filesystem::rename(dir / "Dev.lst", dir / "Lists/DEVICES.LST");
    // The section name, the key name and the DevFile path with its backslash and lower-case
    // letters all resolve to PRODUCT.INI and Lists/DEVICES.LST.
    WriteTextFile(dir / "PRODUCT.INI", "[info]\r\nversion=1.10\r\nDevFile=lists\\devices.lst\r\n");
    ASSERT_TRUE(Load()) << inst.FinalMessage;
    // The minor number is read as a decimal integer, not a fraction: 1.10 gives minor 10, that is
    // 0x0A, so the version is 0x010A.
    EXPECT_EQ(inst.ProductVersion, 0x010A);
    EXPECT_EQ(inst.Machines.Count(), 2);
}

struct LoadFailure {
    const char* what;
    std::function<void(const TempDir&)> spoil;
    std::string message;  // empty: any non-empty message
};

TEST_F(InstallationTest, StopsAtTheFirstBadFileWithItsMessage) {
    const std::string invalid =
        "Invalid installation.\r\nPlease reinstall the software and try again.";
    const LoadFailure cases[] = {
        {"no description", [](const TempDir& d) { std::filesystem::remove(d / "Product.ini"); },
         invalid},
        {"version without a point",
         [](const TempDir& d) { WriteTextFile(d / "Product.ini", "[INFO]\r\nVersion=2\r\n"); },
         "'2' is not a valid product version (two numbers 0 to 255, such as 1.10)"},
        {"version with letters",
         [](const TempDir& d) { WriteTextFile(d / "Product.ini", "[INFO]\nVersion=1.a\n"); }, ""},
        {"minor above 255",
         [](const TempDir& d) { WriteTextFile(d / "Product.ini", "[INFO]\nVersion=1.256\n"); }, ""},
        {"beta with a major of 128",
         [](const TempDir& d) {
             // Beta sets bit 15, the top bit of the major byte, so a beta major of 128 or more is
             // rejected; 127.3 beta gives 0xFF03.
             WriteTextFile(d / "Product.ini", "[INFO]\nVersion=128.0\nBeta=TRUE\n");
         },
         ""},
        {"no device list", [](const TempDir& d) { std::filesystem::remove(d / "Dev.lst"); },
         "Incorrect device list file."},
        {"device line of two fields",
         [](const TempDir& d) {
             // A line with only two fields rejects the whole list, not just that line.
             WriteList(d / "Dev.lst", {"12,abc,Model", "13,x"});
         },
         "Incorrect device list file."},
        {"corrupt device list",
         [](const TempDir& d) {
             std::string bytes = ReadTextFile(d / "Dev.lst");
             // One flipped bit in the stored bytes is enough for the load to reject the device
             // list.
             bytes[3] ^= 0x01;
             WriteTextFile(d / "Dev.lst", bytes);
         },
         "Incorrect device list file."},
        {"corrupt revision list",
         [](const TempDir& d) {
             std::string bytes = ReadTextFile(d / "Rev.lst");
             // The exact message for this case is pinned in ACorruptRevisionListNamesTheFile.
             bytes[2] ^= 0x01;
             WriteTextFile(d / "Rev.lst", bytes);
         },
         ""},
        {"RAM map value that is not an integer",
         [](const TempDir& d) {
             // A RAM map value that does not parse fails the whole load; it does not fall back to
             // the default.
             WriteTextFile(d / "RamMapping.ini", "[INFO]\r\nMAP_BOOTEXT_START=4000zz\r\n");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils its own copy of the fixture's folder, so one case's damage never
        // reaches the next.
        TempDir fresh;
        std::filesystem::copy(dir.path(), fresh.path(),
                              std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::recursive);
        c.spoil(fresh);
        TInstallation other;
        other.InstallDir = fresh.path();
        EXPECT_FALSE(other.LoadInstallation());
        // An empty expected message only demands that some reason is given.
        if (c.message.empty())
            EXPECT_FALSE(other.FinalMessage.empty());
        else
            EXPECT_EQ(other.FinalMessage, c.message);
    }
}

// Damaged, or no list at all (its last line deciphers to bytes that are no message).
TEST_F(InstallationTest, ACorruptRevisionListNamesTheFile) {
    std::string damaged = ReadTextFile(dir / "Rev.lst");
    damaged[2] ^= 0x01;
    // The second variant is enciphered by hand: each byte is XORed with a key that starts at
    // kListKey and rises by one per byte. It reads back as a valid header followed by a line that
    // is not plain text.
    std::string other = "[Boards]\r\n\x1b[2J\x07>{}\r\n";
    uint8_t k = kListKey;
    // k is a uint8_t, so the key wraps from 255 to 0 on longer input.
    for (char& c : other)
        c = static_cast<char>(static_cast<uint8_t>(c) ^ k++);
    for (const std::string& bytes : {damaged, other}) {
        WriteTextFile(dir / "Rev.lst", bytes);
        TInstallation fresh;
        fresh.InstallDir = dir.path();
        EXPECT_FALSE(fresh.LoadInstallation());
        // Both variants give the same message, naming the full path of the list.
        EXPECT_EQ(fresh.FinalMessage, "File '" + dir / "Rev.lst" + "' is corrupt");
    }
}

TEST_F(InstallationTest, AnInstallationWithoutRevisionListHasNoComponents) {
    // A missing revision list is not an error: RevFile still exists, but it has no sections.
    std::filesystem::remove(dir / "Rev.lst");
    ASSERT_TRUE(Load()) << inst.FinalMessage;
    ASSERT_TRUE(inst.RevFile);
    EXPECT_TRUE(inst.RevFile->ReadSections().empty());
}

// The version is (major << 8) | minor, with 0x8000 added for a beta. For example, 2.5 beta gives
// 0x0205 | 0x8000 = 0x8205, and 1.01 gives 0x0101 because a leading zero is allowed. Input is
// rejected with EConvertError when a part is missing, when there are extra parts, signs, letters,
// a hex prefix or a leading space, or when a part is above 255.
TEST(ProductVersion, CombinesMajorMinorAndTheBetaMark) {
    EXPECT_EQ(ParseProductVersion("0.00", false), 0);
    EXPECT_EQ(ParseProductVersion("1.10", false), 0x010A);
    EXPECT_EQ(ParseProductVersion("1.01", false), 0x0101);
    EXPECT_EQ(ParseProductVersion("2.5", true), 0x8205);
    EXPECT_EQ(ParseProductVersion("255.255", false), 0xFFFF);
    EXPECT_EQ(ParseProductVersion("127.3", true), 0xFF03);
    for (const char* bad : {"", ".", "2", "2.", ".5", "-1.0", "1.-1", "1.2.3", "a.b", "0x1.0",
                            "256.0", "1.256", " 1.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseProductVersion(bad, false), EConvertError);
    }
}

// The address must have exactly four decimal parts from 0 to 255. Leading zeros, a trailing dot,
// signs, spaces, hex and parts too large for any integer are each covered.
TEST(IsValidIPv4, AcceptsFourDecimalPartsFrom0To255) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"127.0.0.1", true},
        {"192.168.0.10", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"010.001.000.001", true},  // leading zeros accepted
        {"1.2.3", false},
        {"1.2.3.4.", false},
        {"1.2.3.4.5", false},
        {"1.2.3.256", false},
        {"1.2.3.-1", false},
        {"1..3.4", false},
        {"", false},
        {"a.b.c.d", false},
        {"1.2.3.0x1", false},
        {" 1.2.3.4", false},
        {"1.2.3.99999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidIPv4(c.text), c.valid);
    }
    // The optional pointer receives the parts, read as decimal despite leading zeros: "020" gives
    // 20, not an octal 16.
    std::array<uint8_t, 4> parts{};
    ASSERT_TRUE(IsValidIPv4("127.020.3.255", &parts));
    EXPECT_EQ(parts, (std::array<uint8_t, 4>{127, 20, 3, 255}));
}

TEST_F(InstallationTest, SettingsOutOfRangeAreCorrectedFieldByField) {
    // Read from these cases: a bad COMPort (lower case) and out-of-range ports or IP addresses
    // fall back to defaults and report kCorrupt. An unparsable number falls back silently. Values
    // in $ and 0x hex are accepted, and ConType 7 is kept as it stands.
    struct Case {
        const char* config;
        const char* port;
        int conType;
        const char* ip;
        int remote;
        int local;
        bool corrupt;
    } cases[] = {
        {"", "COM1", 1, "192.168.0.10", 10500, 10500, false},
        {"COMPort=COM7\nConType=2\nRemoteIP=127.0.0.1\nRemotePort=65535\nLocalPort=0", "COM7", 2,
         "127.0.0.1", 65535, 0, false},
        {"COMPort=com3", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        {"COMPort=COM", "COM", 1, "192.168.0.10", 10500, 10500, false},
        {"RemotePort=65536", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        {"LocalPort=-1", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        {"RemotePort=abc\nLocalPort=$2905", "COM1", 1, "192.168.0.10", 10500, 0x2905, false},
        {"RemoteIP=1.2.3", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        {"ConType=7", "COM1", 7, "192.168.0.10", 10500, 10500, false},
        {"ConType=0x3\nRemotePort=0x10", "COM1", 3, "192.168.0.10", 16, 10500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        statusLines.clear();
        WriteTextFile(dir / "Updater.ini", std::string("[Config]\n") + c.config + "\n");
        TInstallation other;
        other.InstallDir = dir.path();
        // Sharing the fixture's callback sends this load's reports into statusLines, which each
        // case clears first.
        other.OnStatusLine = inst.OnStatusLine;
        ASSERT_TRUE(other.LoadInstallation()) << other.FinalMessage;
        EXPECT_EQ(other.COMPort, c.port);
        EXPECT_EQ(other.ConType, c.conType);
        EXPECT_EQ(other.RemoteIP, c.ip);
        EXPECT_EQ(other.RemotePort, c.remote);
        EXPECT_EQ(other.LocalPort, c.local);
        EXPECT_EQ(statusLines,
                  c.corrupt ? std::vector<std::string>{kCorrupt} : std::vector<std::string>{});
    }
}

// The timeout defaults to 60 s and accepts 0 to 86400, matching the key without regard to case or
// spaces. Out of range it reports kCorrupt; a non-number falls back silently.
TEST_F(InstallationTest, ReplyTimeoutIsReadCorrectedWhenOutOfRangeAndNeverWritten) {
    const struct {
        const char* line;
        int seconds;
        bool corrupt;
    } cases[] = {
        {"", 60, false},
        {"ReplyTimeout=0", 0, false},
        {"ReplyTimeout=15", 15, false},
        {"replytimeout = 86400", 86400, false},
        {"ReplyTimeout=86401", 60, true},
        {"ReplyTimeout=-5", 60, true},
        {"ReplyTimeout=soon", 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        statusLines.clear();
        const std::string text = std::string("[Config]\r\nCOMPort=COM4\r\n") + c.line + "\r\n";
        WriteTextFile(dir / "Updater.ini", text);
        TInstallation other;
        other.InstallDir = dir.path();
        other.OnStatusLine = inst.OnStatusLine;
        ASSERT_TRUE(other.LoadInstallation()) << other.FinalMessage;
        EXPECT_EQ(other.ReplyTimeout, c.seconds);
        EXPECT_EQ(statusLines,
                  c.corrupt ? std::vector<std::string>{kCorrupt} : std::vector<std::string>{});
        // Written back, the file keeps its own line and gains none.
        other.ReplyTimeout = 7;
        // WriteSettings does not write ReplyTimeout: the file keeps its original line, and 7
        // appears nowhere. For the empty case, find("") matches trivially.
        ASSERT_TRUE(other.WriteSettings());
        const std::string written = ReadTextFile(dir / "Updater.ini");
        EXPECT_EQ(written.find("ReplyTimeout=7"), std::string::npos);
        EXPECT_EQ(written.find(c.line) != std::string::npos, true);
    }
}

TEST_F(InstallationTest, AMissingSettingsFileNamedOnTheCommandLineGivesDefaultsAndSaysSo) {
    // A named settings file that is missing still loads, with defaults and one kCorrupt line.
    inst.ConfigFile = dir / "gone.ini";
    ASSERT_TRUE(Load()) << inst.FinalMessage;
    EXPECT_EQ(inst.COMPort, "COM1");
    EXPECT_EQ(inst.RemotePort, 10500);
    EXPECT_EQ(statusLines, std::vector<std::string>{kCorrupt});
}

TEST_F(InstallationTest, SettingsReadFromAnotherFileAreWrittenToTheInstallationFolder) {
    WriteTextFile(dir / "line7.ini",
                  "[Config]\r\nCOMPort=COM4\r\nConType=3\r\nRemoteIP=127.0.0.1\r\n"
                  "RemotePort=2000\r\nLocalPort=2001\r\n");
    WriteTextFile(dir / "Updater.ini",
                  "; kept\r\n[Config]\r\nCOMPort=COM9\r\n[Window]\r\nLeft=10\r\n");
    inst.ConfigFile = dir / "line7.ini";
    ASSERT_TRUE(Load()) << inst.FinalMessage;
    std::string error;
    ASSERT_TRUE(inst.WriteSettings(&error)) << error;
    // The settings read from line7.ini replace the [Config] values of the installation's
    // Updater.ini in place. The comment line and the [Window] section survive, and the keys are
    // added in load order.
    EXPECT_EQ(ReadTextFile(dir / "Updater.ini"),
              "; kept\r\n[Config]\r\nCOMPort=COM4\r\nConType=3\r\nRemoteIP=127.0.0.1\r\n"
              "RemotePort=2000\r\nLocalPort=2001\r\n[Window]\r\nLeft=10\r\n");
    // The file it was read from is left alone.
    EXPECT_NE(ReadTextFile(dir / "line7.ini").find("COM4"), std::string::npos);

    // A later load without ConfigFile reads what was just written.
    TInstallation again;
    again.InstallDir = dir.path();
    ASSERT_TRUE(again.LoadInstallation());
    EXPECT_EQ(again.COMPort, "COM4");
    EXPECT_EQ(again.ConType, 3);
    EXPECT_EQ(again.RemotePort, 2000);
}

// Updater.ini kept elsewhere through a link stays linked; a read-only one is not replaced.
TEST_F(InstallationTest, SettingsAreWrittenThroughALinkAndNotOverARefusingFile) {
    WriteTextFile(dir / "shared/Updater.ini", "[Config]\r\nCOMPort=COM4\r\n");
    std::filesystem::create_symlink(dir / "shared/Updater.ini", dir / "Updater.ini");
    ASSERT_TRUE(Load()) << inst.FinalMessage;
    EXPECT_EQ(inst.COMPort, "COM4");
    inst.COMPort = "COM5";
    std::string error;
    ASSERT_TRUE(inst.WriteSettings(&error)) << error;
    // The write goes to the link's target; the link is not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "Updater.ini"));
    const std::string written = ReadTextFile(dir / "shared/Updater.ini");
    EXPECT_NE(written.find("COMPort=COM5"), std::string::npos) << written;

    // Root ignores permission bits, so the refusal below cannot be produced.
    if (::geteuid() == 0)
        return;  // root writes a read-only file as it writes any other
    ASSERT_EQ(::chmod((dir / "shared/Updater.ini").c_str(), 0444), 0);
    inst.COMPort = "COM6";
    EXPECT_FALSE(inst.WriteSettings(&error));
    // The message names the path the program used, the link, followed by the system's text for
    // EACCES.
    EXPECT_EQ(error,
              "Cannot write file \"" + (dir / "Updater.ini") + "\". " + std::strerror(EACCES));
    EXPECT_EQ(ReadTextFile(dir / "shared/Updater.ini"), written);
}

TEST_F(InstallationTest, AFailedSettingsWriteReportsWhy) {
    // The folder does not exist, so the write cannot create Updater.ini.
    inst.InstallDir = dir / "no-such-folder";
    std::string error;
    EXPECT_FALSE(inst.WriteSettings(&error));
    EXPECT_NE(error.find("Updater.ini"), std::string::npos);
}

TEST_F(InstallationTest, RamMapTakesEachKeyOrItsDefault) {
    WriteTextFile(dir / "RamMapping.ini",
                  "[INFO]\nMAP_BOOTEXT_START=$40000100\nmap_ram_itvectors_start=1073741824\n"
                  "MAP_VARS_BOOTMINI_GLOBAL_END=0x40017FFF\n");
    ASSERT_TRUE(Load()) << inst.FinalMessage;
    TRamMap expected = kDefaultRamMap;
    expected[11] = 0x40000100;
    expected[13] = 0x40000000;
    expected[0] = 0x40017FFF;
    EXPECT_EQ(inst.RamMap, expected);
}

TEST_F(InstallationTest, ABadRamMapValueNamesTheKey) {
    WriteTextFile(dir / "RamMapping.ini", "[INFO]\nMAP_BOOTEXT_END=high\n");
    EXPECT_FALSE(Load());
    // The message names both the bad value and its key, so a user can find the line.
    EXPECT_NE(inst.FinalMessage.find("'high' is not a valid integer value"), std::string::npos);
    EXPECT_NE(inst.FinalMessage.find("MAP_BOOTEXT_END"), std::string::npos);
}

TEST(RamMapDefaults, TileThe32KiBWindowWithoutGaps) {
    // Pairs are (end, start) from the top of the window down.
    EXPECT_EQ(kDefaultRamMap[0], 0x40007FFFu);
    EXPECT_EQ(kDefaultRamMap[13], 0x40000000u);
    // Each odd slot is a start, and must be one above the next lower region's end. With slot 0 at
    // 0x40007FFF and slot 13 at 0x40000000, the regions cover 0x8000 bytes, 32 KiB, with no gap.
    for (size_t i = 1; i + 1 < kRamMapSize; i += 2) {
        SCOPED_TRACE(kRamMapKeys[i]);
        EXPECT_EQ(kDefaultRamMap[i], kDefaultRamMap[i + 1] + 1);
    }
}
