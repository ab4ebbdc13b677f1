// The demo installation as the build assembles it: loadable, its lists valid, its scripts
// consistent with the files and checksums they name, and every instruction family present.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/FileNames.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"
#include "sequencer/Installation.h"

namespace {

// Every test here reads the demo in place and changes nothing.
const std::string kDemo = UPDATER_DEMO_DIR;

// The text is split at LF, and one CR before each LF is removed. Empty lines inside the file are
// kept, and a last line without LF is kept only if it is not empty, so the count matches the
// file's lines. For example, "a\r\n\r\nb" gives {"a", "", "b"}.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = ReadTextFile(path), line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ScriptFiles() {
    std::vector<std::string> files;
    // Every .ini file in the tree, subfolders included, counts as a script unless its name is one
    // of the three configuration files, in whatever folder it is.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kDemo))
        if (entry.path().extension() == ".ini" && entry.path().filename() != "Product.ini" &&
            entry.path().filename() != "RamMapping.ini" && entry.path().filename() != "Updater.ini")
            files.push_back(entry.path().string());
    return files;
}

// The checksum the device reports for an image programmed into its erased 2 MiB flash.
uint16_t FlashChecksum(std::vector<std::string> lines) {
    // In an Intel HEX line, characters 7 and 8 are the record type; lines of type 05, start linear
    // address records, are removed before the sum is taken.
    std::erase_if(lines,
                  [](const std::string& l) { return l.size() > 9 && l.substr(7, 2) == "05"; });
    return ImageChecksum(lines, 0x200000, 0, 0x200000);
}

}  // namespace

TEST(DemoInstallation, ListsPassTheListTool) {
    // Unlike the fixture-based tool tests, a missing tools directory fails this test instead of
    // skipping it.
    const char* tools = std::getenv("UPDATER_TEST_TOOLS");
    ASSERT_NE(tools, nullptr);
    for (const char* list : {"Dev.lst", "Rev.lst"}) {
        // The list path is quoted for the shell, and stdout is discarded; only the exit status is
        // checked.
        const std::string command = std::string(tools) + "/updater-lst/updater-lst check '" +
                                    kDemo + "/" + list + "' > /dev/null";
        const int status = std::system(command.c_str());
        // A command killed by a signal has no exit code, so that case fails first.
        ASSERT_TRUE(WIFEXITED(status)) << list;
        EXPECT_EQ(WEXITSTATUS(status), 0) << list;
    }
}

TEST(DemoInstallation, LoadsAndPointsAtTheVirtualDeviceOnLoopback) {
    TInstallation installation;
    installation.InstallDir = kDemo;
    ASSERT_TRUE(installation.LoadInstallation()) << installation.FinalMessage;
    EXPECT_EQ(installation.ProductName, "Updater Demo");
    EXPECT_EQ(installation.ProductVersion, 0x0200);
    EXPECT_GE(installation.Machines.IndexOfType(12), 0);
    EXPECT_GE(installation.Machines.IndexOfType(14), 0);
    EXPECT_EQ(installation.ConType, 2);
    EXPECT_EQ(installation.RemoteIP, "127.0.0.1");
    EXPECT_EQ(installation.RemotePort, 10501);
    EXPECT_EQ(installation.LocalPort, 10502);
    EXPECT_EQ(installation.RamMap, kDefaultRamMap);
    EXPECT_TRUE(FileExists(installation.MainScriptPath));
    EXPECT_TRUE(FileExists(installation.ReadIDScriptPath));
}

TEST(DemoInstallation, FirmwareChecksumsInTheScriptsMatchTheirImages) {
    for (const char* folder : {"Dev12", "Dev14"}) {
        SCOPED_TRACE(folder);
        const std::vector<std::string> image = Lines(kDemo + "/" + folder + "/Firmware.hex");
        IniFile script(kDemo + "/" + folder + "/script.ini");
        // %04X gives four uppercase hex digits, such as F33C, the form the Ke and Ks operands are
        // written in.
        const std::string expected = Format("%04X", FlashChecksum(image));
        // Both Ke and Ks in the [Firmware] section must equal the computed checksum.
        EXPECT_EQ(script.ReadString("Firmware", "Ke", ""), expected);
        EXPECT_EQ(script.ReadString("Firmware", "Ks", ""), expected);
    }
}

TEST(DemoInstallation, HoldsAFirmwareImageOfAtLeastOneMebibyte) {
    size_t bytes = 0;
    for (const std::string& line : Lines(kDemo + "/Dev12/Firmware.hex")) {
        HexRecord rec;
        // Every line must decode, the end-of-file record included, but only data records add their
        // byte counts.
        ASSERT_TRUE(DecodeRecord(line, rec)) << line;
        if (rec.Type == kRecData)
            bytes += rec.Count;
    }
    // 1u << 20 is 1048576 bytes.
    EXPECT_GE(bytes, 1u << 20);
}

TEST(DemoInstallation, EveryFileTheScriptsNameIsThere) {
    for (const std::string& file : ScriptFiles()) {
        IniFile script(file);
        const std::string folder = ExtractFilePath(file);
        for (const std::string& section : script.ReadSections()) {
            for (const std::string& name : script.ReadSection(section)) {
                const std::string operand = script.ReadString(section, name, "");
                // Only the first two characters of the name are compared, so numbered names such
                // as Tj2 are checked too. Operands are resolved against the folder of the script
                // that names them.
                const std::string kind = name.substr(0, 2);
                if (kind == "Th" || kind == "Le" || kind == "Lm" || kind == "Tj" || kind == "Xf") {
                    EXPECT_TRUE(FileExists(JoinPath(folder, operand))) << file << ": " << name;
                }
                if (kind == "Tj") {
                    // The base drops the extension, so Logic.jtg gives Logic, and Logic.tdo and
                    // Logic.mask must have exactly as many lines.
                    const std::string base =
                        JoinPath(folder, operand.substr(0, operand.rfind('.')));
                    const size_t count = Lines(JoinPath(folder, operand)).size();
                    EXPECT_EQ(Lines(base + ".tdo").size(), count);
                    EXPECT_EQ(Lines(base + ".mask").size(), count);
                }
                if (kind == "Xs") {
                    // An Xs operand must name a section of the same file.
                    EXPECT_TRUE(script.SectionExists(operand)) << operand;
                }
            }
        }
    }
    // The device types 12 and 14 and the board revisions 2 and 3 each need their own script.
    for (const char* folder : {"Dev12", "Dev14", "Rev2", "Rev3"}) {
        EXPECT_TRUE(FileExists(kDemo + "/" + folder + "/script.ini")) << folder;
    }
}

TEST(DemoInstallation, ScriptsUseEveryInstructionFamily) {
    std::set<std::string> used;
    for (const std::string& file : ScriptFiles()) {
        IniFile script(file);
        for (const std::string& section : script.ReadSections())
            for (const std::string& name : script.ReadSection(section))
                used.insert(name.substr(0, 1));
    }
    // Each of these 24 families must appear in at least one key of some script.
    for (const char* family : {"X", "%", "C", "L", "T", "#", ";", "B", "D", "E", "F", "G",
                               "H", "I", "K", "N", "P", "Q", "R", "S", "U", "V", "Z", "\xA3"})
        EXPECT_TRUE(used.count(family)) << family;
}
