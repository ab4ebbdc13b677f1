/*
 * Tests TCryptedIniFile, an ini store kept in a file that TCryptedStringList writes and reads. The
 * constructor only records the file name and key. Reload replaces the whole content with what the
 * file deciphers to, and WriteString changes the content in memory until UpdateFile writes it out.
 * A reload that fails throws ECryptedFileError and leaves the content in memory as it was.
 */
#include "script/CryptedIniFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "script/CryptedStringList.h"

namespace {

using Names = std::vector<std::string>;

class CryptedIniFileTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Each test gets its own temporary directory, so the file starts out absent.
    std::string file = dir / "Rev.lst";

    // Writes the lines through the real list class, so the ini under test reads a correctly
    // enciphered and checksummed file.
    void SaveLines(const std::vector<std::string>& lines) {
        TCryptedStringList list;
        list.Lines = lines;
        list.SaveToFile(file, kListKey);
    }
};

TEST_F(CryptedIniFileTest, ConstructionDoesNotReadTheFile) {
    SaveLines({"[Boards]", "Main=CPU,FPGA"});
    TCryptedIniFile ini(file, kListKey);
    EXPECT_EQ(ini.FileName(), file);
    EXPECT_EQ(ini.Key, kListKey);
    EXPECT_TRUE(ini.ReadSections().empty());
}

TEST_F(CryptedIniFileTest, ReloadReadsTheDecipheredSectionsAndValues) {
    SaveLines({"[Boards]", "Main=CPU,FPGA", "Video=Scaler", "[Options]", "Main=Audio"});
    TCryptedIniFile ini(file, kListKey);
    ini.Reload();
    EXPECT_EQ(ini.ReadSections(), (Names{"Boards", "Options"}));
    // Section names are matched without regard to case, so "boards" finds the section written as
    // [Boards].
    EXPECT_EQ(ini.ReadSection("boards"), (Names{"Main", "Video"}));
    EXPECT_EQ(ini.ReadString("Boards", "Main", ""), "CPU,FPGA");
    EXPECT_EQ(ini.ReadString("Options", "Main", ""), "Audio");
}

TEST_F(CryptedIniFileTest, UpdateFileWritesWhatReloadReadsBack) {
    {
        TCryptedIniFile ini(file, kListKey);
        ini.WriteString("Boards", "Main", "CPU,FPGA");
        ini.WriteString("Boards", "Video", "Scaler");
        ini.WriteString("Options", "Main", "Audio");
        ini.UpdateFile();
    }
    // The file is a checked list file, not plain text.
    TCryptedStringList list;
    list.LoadFromFile(file, kListKey);
    EXPECT_EQ(list.Lines.front(), "[Boards]");
    // The plain section name does not occur in the raw bytes, which shows the content is
    // enciphered on disk.
    EXPECT_EQ(ReadTextFile(file).find("Boards"), std::string::npos);

    TCryptedIniFile ini(file, kListKey);
    ini.Reload();
    EXPECT_EQ(ini.ReadSections(), (Names{"Boards", "Options"}));
    EXPECT_EQ(ini.ReadString("Boards", "Main", ""), "CPU,FPGA");
    EXPECT_EQ(ini.ReadString("Boards", "Video", ""), "Scaler");
    EXPECT_EQ(ini.ReadString("Options", "Main", ""), "Audio");
}

TEST_F(CryptedIniFileTest, ReloadReplacesTheWholeContent) {
    SaveLines({"[New]", "A=1"});
    TCryptedIniFile ini(file, kListKey);
    ini.WriteString("Old", "B", "2");
    ini.Reload();
    EXPECT_EQ(ini.ReadSections(), (Names{"New"}));
}

TEST_F(CryptedIniFileTest, ReloadOfACorruptFileThrowsAndKeepsTheContent) {
    SaveLines({"[Boards]", "Main=CPU"});
    std::string bytes = ReadTextFile(file);
    // Flipping one bit of a stored byte breaks the checksum, so the reload must refuse the file.
    bytes[3] = static_cast<char>(bytes[3] ^ 0x20);
    WriteTextFile(file, bytes);

    TCryptedIniFile ini(file, kListKey);
    ini.WriteString("Old", "B", "2");
    try {
        ini.Reload();
        FAIL() << "reloaded";
    } catch (const ECryptedFileError& e) {
        EXPECT_EQ(std::string(e.what()), "File '" + file + "' is corrupt");
    }
    // The failed reload left the unsaved Old section in place rather than clearing it.
    EXPECT_EQ(ini.ReadSections(), (Names{"Old"}));
}

TEST_F(CryptedIniFileTest, ReloadOfAMissingFileThrows) {
    TCryptedIniFile ini(dir / "none.lst", kListKey);
    EXPECT_THROW(ini.Reload(), ECryptedFileError);
}

}  // namespace
