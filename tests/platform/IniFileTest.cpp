/*
 * Checks IniFile on text given through SetText. Reading matches sections and names in any case and
 * trims blanks around them. The first section and the first line of a name win, and either line
 * end is accepted. WriteString and WriteInteger must change or add only the needed line, keep the
 * file's own line ends, and use CR LF for new text. The last tests use files: UpdateFile writes
 * the file or throws EIniFileError, and LoadFromFile reports a missing file with an error text and
 * leaves nothing loaded.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {
// Builds an IniFile from text alone, with no file behind it.
IniFile FromText(const std::string& text) {
    IniFile ini;
    ini.SetText(text);
    return ini;
}
}  // namespace

TEST(IniFile, ReadsTheSameContentWithAnyLineEnd) {
    for (const std::string eol : {"\r\n", "\n"}) {
        // The size, 2 or 1, shows in failure output which line end was in use.
        SCOPED_TRACE(eol.size());
        // No line end after the last line, blanks around names and values.
        const IniFile ini = FromText("[INFO]" + eol + "  ProductName = Demo Box " + eol +
                                     "Version=1.10" + eol + "[Other]" + eol + "X=1");
        // Blanks around the name and the value are trimmed; the blank inside the value stays.
        EXPECT_EQ(ini.ReadString("INFO", "ProductName", ""), "Demo Box");
        EXPECT_EQ(ini.ReadString("INFO", "Version", ""), "1.10");
        EXPECT_EQ(ini.ReadString("Other", "X", ""), "1");
        EXPECT_EQ(ini.ReadString("Other", "Missing", "dflt"), "dflt");
        EXPECT_EQ(ini.ReadString("Missing", "X", "dflt"), "dflt");
    }
}

TEST(IniFile, MatchesSectionsAndNamesWithoutRegardToCase) {
    const IniFile ini = FromText("[Main]\r\nXs_Boot=Boot\r\n");
    EXPECT_EQ(ini.ReadString("MAIN", "xs_boot", ""), "Boot");
    EXPECT_TRUE(ini.SectionExists("main"));
    EXPECT_TRUE(ini.ValueExists("mAiN", "XS_BOOT"));
}

TEST(IniFile, ListsNamesInFileOrderAndTheFirstLineOfANameGivesItsValue) {
    const IniFile ini = FromText(
        "[MAIN]\r\n"
        "B1=first\r\n"
        ";Programming the board=\r\n"  // a message line is a name like any other
        "\r\n"
        "B2=second\r\n"
        "b1=shadowed\r\n"
        "Bare line\r\n"
        "=no name\r\n"
        "[NEXT]\r\n"
        "Z=1\r\n");
    // The blank line and the line with an empty name are left out. The later b1 is not listed
    // again because B1 is already there. A line with no '=' counts as a name.
    const std::vector<std::string> expected = {"B1", ";Programming the board", "B2", "Bare line"};
    EXPECT_EQ(ini.ReadSection("MAIN"), expected);
    EXPECT_EQ(ini.ReadString("MAIN", "B1", ""), "first");
    // A name with no '=' has an empty value, not the default.
    EXPECT_EQ(ini.ReadString("MAIN", "Bare line", "x"), "");
    EXPECT_TRUE(ini.ReadSection("EMPTY").empty());
}

TEST(IniFile, TheFirstSectionOfANameCounts) {
    const IniFile ini = FromText("[A]\nK=1\n[B]\nK=2\n[a]\nK=3\nL=4\n");
    EXPECT_EQ(ini.ReadString("A", "K", ""), "1");
    // L is only in the later [a], which is ignored because [A] came first.
    EXPECT_FALSE(ini.ValueExists("A", "L"));
    const std::vector<std::string> sections = {"A", "B"};
    // Each section is listed once, in the spelling of its first header.
    EXPECT_EQ(ini.ReadSections(), sections);
}

TEST(IniFile, SectionLinesGiveEveryLineOfTheFirstSectionWithItsLineNumber) {
    // Line numbers count every line of the file, blank ones and a CR-only end included.
    const IniFile ini = FromText(
        "Stray=before any section\r\n"
        "[MAIN]\r\n"
        "B1=first\r\n"
        "\r\n"
        "b1=shadowed\r"
        "=no name\n"
        "[main]\r\n"
        "Z=1\r\n");
    const std::vector<IniFile::TLine> lines = ini.SectionLines("Main");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Name, "B1");
    EXPECT_EQ(lines[0].Line, 3u);
    EXPECT_EQ(lines[1].Name, "b1");
    EXPECT_EQ(lines[1].Value, "shadowed");
    EXPECT_EQ(lines[1].Line, 5u);
    EXPECT_EQ(lines[2].Name, "");
    EXPECT_EQ(lines[2].Line, 6u);
    EXPECT_TRUE(ini.SectionLines("NONE").empty());
    // SectionHeaders lists every header with its line number, duplicates included, as written.
    const std::vector<std::pair<std::string, size_t>> headers = {{"MAIN", 2}, {"main", 7}};
    EXPECT_EQ(ini.SectionHeaders(), headers);
}

TEST(IniFile, KeepsBytesAboveAsciiAndVeryLongLines) {
    const std::string pound = "\xA3";  // the delay family of scripts
    const std::string longValue(100000, 'v');
    // Bytes above 127 pass through unchanged in names and values, and a 100000-byte line is read
    // whole.
    const IniFile ini = FromText("[S]\r\n" + pound +
                                 "1=250\r\nMsg=Gr\xFC\xDF"
                                 "e\r\nLong=" +
                                 longValue);
    EXPECT_EQ(ini.ReadString("S", pound + "1", ""), "250");
    EXPECT_EQ(ini.ReadString("S", "Msg", ""),
              "Gr\xFC\xDF"
              "e");
    EXPECT_EQ(ini.ReadString("S", "Long", ""), longValue);
}

TEST(IniFile, ReadIntegerFallsBackForTextThatIsNotAnInteger) {
    const IniFile ini = FromText("[Config]\nA=10500\nB=$FF\nC=0x10\nD=ten\nE=\nF=-1\n");
    EXPECT_EQ(ini.ReadInteger("Config", "A", 0), 10500);
    // Both hex prefixes are read: $FF gives 255 and 0x10 gives 16.
    EXPECT_EQ(ini.ReadInteger("Config", "B", 0), 255);
    EXPECT_EQ(ini.ReadInteger("Config", "C", 0), 16);
    EXPECT_EQ(ini.ReadInteger("Config", "D", 7), 7);
    // An empty value falls back to the default, just like text that is not a number.
    EXPECT_EQ(ini.ReadInteger("Config", "E", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Config", "F", 7), -1);
    // A missing name gives the default too.
    EXPECT_EQ(ini.ReadInteger("Config", "G", 7), 7);
}

TEST(IniFile, WritingChangesOnlyTheLineItMustAndKeepsTheLineEnds) {
    IniFile ini = FromText(
        "; settings written by hand\r\n"
        "[Other]\r\n"
        "Keep=me\r\n"
        "\r\n"
        "[Config]\r\n"
        "COMPort = COM3\r\n"
        "; a note\r\n"
        "\r\n"
        "[Last]\r\n"
        "Z=1\r\n");
    // The section name in another case still finds [Config]. The line is rewritten without the
    // blanks around '='.
    ini.WriteString("config", "COMPort", "COM4");
    ini.WriteInteger("Config", "ConType", 2);
    ini.WriteString("New", "A", "b");
    // ConType goes after the last non-blank line of [Config], before its trailing blank line. The
    // new section goes at the end after a blank line. Every added line takes the file's CR LF.
    EXPECT_EQ(ini.Text(),
              "; settings written by hand\r\n"
              "[Other]\r\n"
              "Keep=me\r\n"
              "\r\n"
              "[Config]\r\n"
              "COMPort=COM4\r\n"
              "; a note\r\n"
              "ConType=2\r\n"
              "\r\n"
              "[Last]\r\n"
              "Z=1\r\n"
              "\r\n"
              "[New]\r\n"
              "A=b\r\n");
    EXPECT_EQ(ini.ReadInteger("Config", "ConType", 0), 2);
}

TEST(IniFile, WritesLfFilesWithLfAndNewFilesWithCrLf) {
    IniFile lf = FromText("[A]\nX=1\n");
    lf.WriteString("A", "Y", "2");
    // A file written with LF gets LF on its new line.
    EXPECT_EQ(lf.Text(), "[A]\nX=1\nY=2\n");
    IniFile fresh;
    fresh.WriteString("Config", "COMPort", "COM1");
    // Text with no lines yet gets CR LF.
    EXPECT_EQ(fresh.Text(), "[Config]\r\nCOMPort=COM1\r\n");
}

TEST(IniFile, UpdateFileReplacesTheFileAndReportsFailures) {
    TempDir dir;
    IniFile ini(dir / "Updater.ini");
    ini.WriteString("Config", "COMPort", "COM2");
    // UpdateFile writes to the path given to the constructor; a fresh IniFile on that path reads
    // the value back.
    ini.UpdateFile();
    EXPECT_EQ(IniFile(dir / "Updater.ini").ReadString("Config", "COMPort", ""), "COM2");

    IniFile nowhere(dir / "missing/Updater.ini");
    nowhere.WriteString("Config", "COMPort", "COM2");
    // The folder doesn't exist, so the failure comes as an exception, not a return value.
    EXPECT_THROW(nowhere.UpdateFile(), EIniFileError);
}

TEST(IniFile, LoadFromFileReportsAnUnreadableFile) {
    TempDir dir;
    IniFile ini;
    std::string error;
    EXPECT_FALSE(ini.LoadFromFile(dir / "none.ini", &error));
    EXPECT_FALSE(error.empty());
    // A failed load leaves no sections.
    EXPECT_TRUE(ini.ReadSections().empty());
}
