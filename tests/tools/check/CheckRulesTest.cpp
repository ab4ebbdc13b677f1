// The checker's rules on small installations of one device type (12) and one board revision
// (3): each case gives its files and every finding it must give, no more.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Checker.h"
#include "TestSupport.h"
#include "programming/IntelHex.h"
#include "script/CryptedStringList.h"

namespace {

// Name becomes the test's name, and Files maps paths relative to the installation folder to their
// contents, which are written there before the check runs.
struct TRuleCase {
    const char* Name;
    std::map<std::string, std::string> Files;
    // The start of each finding line, in any order.
    std::vector<std::string> Findings;
};

// Every record, the last one included, gets a CR LF after it, the line end the installation's
// files use.
std::string Hex(std::initializer_list<std::string> records) {
    std::string text;
    for (const std::string& record : records)
        text += record + "\r\n";
    return text;
}

// In Intel HEX terms, the image is an extended linear address record for upper address 0000, two
// data bytes 01 02 at offset 0x10 and an end-of-file record.
const std::string kImage =
    Hex({BuildRecord(0x04, 0, "0000"), BuildRecord(0x00, 0x10, "0102"), BuildRecord(0x01, 0, "")});
// A uuencoded line of the bytes 1, 2, 3, 4 (sum 10).
const std::string kUuLine = "$`0(#!```";

// Each expected finding only has to be the start of some finding line, but the number of findings
// must match exactly. An empty list therefore requires the checker to report nothing. The
// installation from SetUp has only device type 12 and a Rev3 folder with no script in it. That is
// why Xu= in CallsToMissingSectionsAndFiles reports Rev3/script.ini as not found for board
// revision 3.
const TRuleCase kRuleCases[] = {
    {"ASectionThatCallsItselfWithNothingToStopIt",
     {{"script.ini", "[MAIN]\r\nXs=Loop\r\n[Loop]\r\n;1=again\r\nXs=Loop\r\n"}},
     {"script.ini:5: error: Xs=Loop: the calls [Loop] -> [Loop] nest for ever"}},
    {"APollThatATestCanEndIsNoLoop",
     {{"script.ini", "[MAIN]\r\nXs=Poll\r\n[Poll]\r\nHi=0\r\nXs=Poll\r\n"}},
     {}},
    {"TwoFilesThatCallEachOther",
     {{"script.ini", "[MAIN]\r\nXf=a.ini\r\n"}, {"a.ini", "[MAIN]\r\nN=\r\nXf=script.ini\r\n"}},
     {"a.ini:3: error: Xf=script.ini: the calls [MAIN] of script.ini -> [MAIN] -> [MAIN] nest"}},
    {"ARepeatedNameNeverRuns",
     {{"script.ini", "[MAIN]\r\n;1=first\r\nV=\r\n;1=second\r\n"}},
     {"script.ini:4: warning: ';1' repeats the name of line 2"}},
    {"AfterTjTheScriptFolderIsTheCommandFile",
     {{"script.ini", "[MAIN]\r\nTj=Logic.jtg\r\nTh=Firmware.hex\r\n"},
      {"Logic.jtg", BuildRecord(0x40, 0, "") + "\r\n"},
      {"Logic.tdo", "\r\n"},
      {"Logic.mask", "\r\n"},
      {"Firmware.hex", kImage}},
     {"script.ini:3: error: Unable to load Logic.jtg/Firmware.hex ! (Th=Firmware.hex; after "
      "Tj=Logic.jtg the script folder is that file"}},
    {"ASecondTjResolvesAgainstTheFirstOnesCommandFile",
     {{"script.ini", "[MAIN]\r\nTj=Logic.jtg\r\nTj2=Logic.jtg\r\nLe=\r\n"},
      {"Logic.jtg", BuildRecord(0x40, 0, "") + "\r\n"},
      {"Logic.tdo", "\r\n"},
      {"Logic.mask", "\r\n"}},
     {"script.ini:3: error: Error loading SVF files. (Tj2=Logic.jtg; after Tj=Logic.jtg the "
      "script folder is that file",
      "script.ini:4: error: Le= names no file"}},
    {"TheScriptFolderStaysThatOfTheFileEnteredLast",
     {{"script.ini", "[MAIN]\r\nXd=\r\nTh=Firmware.hex\r\n"},
      {"Dev12/script.ini", "[MAIN]\r\n;1=device 12\r\n"},
      {"Firmware.hex", kImage}},
     {"script.ini:3: error: Unable to load Dev12/Firmware.hex ! (Th=Firmware.hex; looked for in "
      "Dev12)"}},
    {"LettersAreComparedExactly",
     {{"script.ini", "[MAIN]\r\nth=Firmware.hex\r\n"}, {"Firmware.hex", kImage}},
     {"script.ini:2: error: Invalid instruction (th=Firmware.hex): family and variant letters "
      "are compared exactly: did you mean Th?"}},
    {"ADisplayLineNeedsThreeFields",
     {{"script.ini", "[MAIN]\r\n#l=1;2\r\n#l2=1;0;text;more\r\n#l3=0;0;fine\r\n"}},
     {"script.ini:2: error: Invalid instruction (#l=1;2): #l takes exactly three fields",
      "script.ini:3: error: Invalid instruction (#l2=1;0;text;more)"}},
    {"TheRevisionCheckLooksInTheScriptFolder",
     {{"script.ini", "[MAIN]\r\nXf=sub/x.ini\r\nR1=\r\n"}, {"sub/x.ini", "[MAIN]\r\nR=\r\n"}},
     {"sub/x.ini:2: error: R=: Board revision (3) not supported by this version. (no folder Rev3 "
      "in sub)",
      "script.ini:3: error: R1=: Board revision (3)"}},
    {"OperandsTheInstructionsCannotRead",
     {{"script.ini",
       "[MAIN]\r\nSb=256\r\nFs=12345\r\nQi=10000\r\nHt=cts\r\nKs=\r\n\xA3=-1\r\nBo=x\r\nFt="
       "zz\r\n"}},
     {"script.ini:2: error: Invalid operand (Sb=256)", "script.ini:3: error: Invalid operand",
      "script.ini:4: error: Invalid operand", "script.ini:5: error: Invalid operand (Ht=cts)",
      "script.ini:6: error: Ks=: without digits", "script.ini:7: error: Invalid operand",
      "script.ini:8: error: Invalid operand (Bo=x)",
      "script.ini:9: warning: Ft=zz: 'zz' is no hexadecimal number"}},
    {"LinesNoManagerTakes",
     {{"script.ini", "[MAIN]\r\nLx=\r\n%z=\r\nGq=\r\nDz=\r\nCz=\r\nXz=\r\nIz=\r\n"}},
     {"script.ini:2: error: Invalid instruction (Lx=)", "script.ini:3: error: Invalid instruction",
      "script.ini:4: error: Invalid instruction (Gq=)",
      "script.ini:5: error: Invalid instruction (Dz=): the executor takes every line of family D",
      "script.ini:6: error: Invalid instruction (Cz=)", "script.ini:7: warning: Xz= does nothing",
      "script.ini:8: warning: Iz= reads the device ID and then ends its section"}},
    {"CallsToMissingSectionsAndFiles",
     {{"script.ini", "[MAIN]\r\nXs=Nowhere\r\nXf=none.ini\r\nXu=\r\n"}},
     {"script.ini:2: warning: Xs=Nowhere: there is no section [Nowhere]",
      "script.ini:3: error: Script file none.ini not found (Xf=none.ini)",
      "script.ini:4: error: Script file Rev3/script.ini not found (Xu=) for board revision 3"}},
    {"AnImageOutsideTheFlashAndAnEmptyLine",
     {{"script.ini", "[MAIN]\r\nTh=Firmware.hex\r\nKe=1234\r\n"},
      {"Firmware.hex", Hex({BuildRecord(0x04, 0, "0030"), BuildRecord(0x00, 0, "AA"), "",
                            BuildRecord(0x01, 0, "")})}},
     {"Firmware.hex:2: error: data at 00300000 to 00300000 lie outside the device's flash",
      "Firmware.hex:3: error: empty line"}},
    {"AChecksumOperandAgainstTheImage",
     {{"script.ini", "[MAIN]\r\nTh=Firmware.hex\r\nKe=1234\r\nKs=1234\r\n"},
      {"Firmware.hex", kImage}},
     // 2 MiB of erased flash (0xFF, summing to 0 modulo 65536) with 01 02 in place of two.
     {"script.ini:3: error: Ke=1234 does not match Firmware.hex, whose checksum the device "
      "reports as FE05",
      "script.ini:4: warning: Ks=1234 writes a checksum other than"}},
    {"AnOverlongLine",
     {{"script.ini", "[MAIN]\r\nTh=Firmware.hex\r\n"},
      {"Firmware.hex",
       Hex({BuildRecord(0x00, 0, "00"), std::string(9000, 'A'), BuildRecord(0x01, 0, "")})}},
     {"Firmware.hex:2: error: Line 2 of Firmware.hex is too long to send (9000 characters, at "
      "most 8191)."}},
    {"ABootImageWithAStartAddress",
     {{"script.ini", "[MAIN]\r\nLe=Boot.hex\r\n"},
      {"Boot.hex", Hex({BuildRecord(0x04, 0, "4000"), BuildRecord(0x00, 0, "AABB"),
                        BuildRecord(0x05, 0, "40000000"), BuildRecord(0x01, 0, "")})}},
     {"Boot.hex:3: error: a start-address record"}},
    {"MiniBootBlocks",
     {{"script.ini", "[MAIN]\r\nLm=Mini.txt\r\nLm2=Orphan.txt\r\n"},
      {"Mini.txt", "W 1073742336 4\r\n" + kUuLine + "\r\nK 99\r\n"},
      {"Orphan.txt", kUuLine + "\r\nK 10\r\n"}},
     {"Mini.txt:3: error: the block's bytes sum to 10, the line says 99",
      "Orphan.txt:1: error: data line before any command line"}},
    {"JtagCompanions",
     {{"script.ini", "[MAIN]\r\nTj=Logic.jtg\r\nXs=Second\r\n[Second]\r\nTj=Other.jtg\r\n"},
      {"Logic.jtg", BuildRecord(0x40, 0, "") + "\r\n" + BuildRecord(0x51, 8, "01") + "\r\n"},
      {"Logic.tdo", "\r\n012\r\n"},
      {"Logic.mask", "\r\n0F0\r\n"},
      {"Other.jtg", BuildRecord(0x40, 0, "") + "\r\n"},
      {"Other.tdo", "\r\n"}},
     {"Logic.mask:2: warning: the mask has 3 digits, the line captures 1 bytes",
      "script.ini:5: error: Error loading SVF files. (Other.mask not found; Tj=Other.jtg)"}},
};

// Each test gets a fresh fixture, so every case starts from the same bare installation in its own
// TempDir: a product file, a device list and an empty revision folder.
class CheckRules : public ::testing::TestWithParam<TRuleCase> {
  protected:
    void SetUp() override {
        // The product file is written with CR LF line ends, like the case files.
        WriteTextFile(dir / "Product.ini", "[INFO]\r\nProductName=Rules\r\nVersion=1.00\r\n");
        TCryptedStringList devices;
        // This one entry makes 12 the only device type the checker knows.
        devices.Lines = {"12,board,Twelve"};
        // The list is saved with kListKey in the form the checker loads, so a bad list cannot
        // account for the findings.
        devices.SaveToFile(dir / "Dev.lst", kListKey);
        // Folder lookups for revision 3 in the installation root find this folder.
        // TheRevisionCheckLooksInTheScriptFolder still fails for sub, which has no Rev3.
        std::filesystem::create_directories(dir / "Rev3");
    }

    TempDir dir;
};

TEST_P(CheckRules, GiveEveryFindingTheyMustAndNoOther) {
    // File names may carry a subfolder, such as Dev12/script.ini or sub/x.ini, and are written
    // relative to the installation root.
    for (const auto& [name, text] : GetParam().Files)
        WriteTextFile(dir / name, text);
    TChecker::TOptions options;
    // Only InstallDir is set; every other option keeps its default.
    options.InstallDir = dir.path();
    TChecker checker(options);
    // A false result means the check stopped on a fatal error. The message is printed and no
    // findings are compared.
    ASSERT_TRUE(checker.Run()) << checker.FatalMessage();
    std::vector<std::string> lines;
    std::string all;
    // Each finding is turned into the same "file:line: severity: message" text that the cases
    // list, and all of them are also gathered into one string for failure messages.
    for (const TFinding& finding : checker.Findings().All()) {
        lines.push_back(FindingText(finding));
        all += lines.back() + "\n";
    }
    for (const std::string& expected : GetParam().Findings) {
        // Prefix matching lets a case fix only the stable start of a message. Several expectations
        // may match the same line.
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.compare(0, expected.size(), expected) == 0;
        });
        EXPECT_TRUE(found) << expected << "\nfound:\n" << all;
    }
    // The equal count rejects any finding the case does not list. For
    // APollThatATestCanEndIsNoLoop, for example, it requires zero findings.
    EXPECT_EQ(lines.size(), GetParam().Findings.size()) << all;
}

// The case's Name becomes the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, CheckRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
