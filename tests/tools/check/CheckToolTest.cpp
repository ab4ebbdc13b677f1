// The built updater-check on the demo installation: clean as it is, each fault of a table of
// broken copies reported at its file and line with the right exit status, and dry runs of the
// built program against updater-vdev that pass on the demo and fail where the static check
// said they would.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "programming/IntelHex.h"
#include "tools/ToolRun.h"

namespace {

// Tests that change files work on a copy made by CopyDemo; the others read this folder as it is.
const std::string kDemo = UPDATER_DEMO_DIR;

// The text is split at LF, and one trailing CR is dropped from each line, so CR LF and LF text
// give the same lines. For example, "a\r\nb\r\n" gives {"a", "b"}; a trailing newline adds no
// empty last line. Text with only CR line ends stays a single line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The file's lines as the installation writes them (CR LF) after edit has changed them.
void EditLines(const std::string& path,
               const std::function<void(std::vector<std::string>&)>& edit) {
    // Writing back adds CR LF after every line, the last one included, so a file that ended
    // without a newline gains one.
    std::vector<std::string> lines = Lines(ReadTextFile(path));
    edit(lines);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    WriteTextFile(path, text);
}

// Only the first occurrence of from is replaced.
void Replace(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = ReadTextFile(path);
    const size_t at = text.find(from);
    // On a miss, the assertion records a failure and returns from Replace without writing, so the
    // file stays as it was copied.
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    WriteTextFile(path, text);
}

// Lines are compared after their CR has been removed, so an expected start never has to include
// one.
bool HasLineStartingWith(const std::string& output, const std::string& start) {
    for (const std::string& line : Lines(output))
        if (line.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

// SetUp skips every test of this fixture, and of the fixtures derived from it, when the tool path
// is unknown. Each test has its own dir, which is passed to every run and holds any copy.
class CheckTool : public ::testing::Test {
  protected:
    void SetUp() override {
        tool = ToolPath("updater-check");
        if (tool.empty())
            GTEST_SKIP() << "UPDATER_TEST_TOOLS is not set";
    }

    // A copy of the demo installation to break.
    std::string CopyDemo() {
        // The copy goes to dir/inst, which does not exist yet. Copying a directory with the
        // recursive option creates it and fills it with the whole tree.
        const std::string inst = dir / "inst";
        std::filesystem::copy(kDemo, inst, std::filesystem::copy_options::recursive);
        return inst;
    }

    RunResult Run(const std::vector<std::string>& args) { return RunTool(tool, args, dir); }

    TempDir dir;
    std::string tool;
};

TEST_F(CheckTool, TheDemoChecksClean) {
    // The unmodified demo is checked in place; nothing is copied.
    const RunResult result = Run({kDemo});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The whole output must be this one summary line; any finding would add lines before it.
    EXPECT_EQ(result.out,
              "updater-check: 0 errors, 0 warnings (device types 12, 14; board revisions 2, 3)\n");
}

// Status is the exit code the check must end with: 0 where the fault yields only a warning, and 1
// where it yields an error.
struct TBroken {
    const char* Name;
    // Breaks the installation; gives the start of the line that must report it.
    std::function<std::string(const std::string& inst)> Break;
    int Status;
};

// Each Break changes one thing in a fresh copy and returns the start of the line that must report
// it. Where line numbers depend on the file's length, they are computed from the edited lines.
const TBroken kBroken[] = {
    {"MissingDeviceFolder",
     [](const std::string& inst) {
         std::filesystem::remove_all(inst + "/Dev14");
         return std::string(
             "script.ini:7: error: Script file Dev14/script.ini not found (Xd=) "
             "for device type 14");
     },
     1},
    {"MisspeltSection",
     [](const std::string& inst) {
         Replace(inst + "/script.ini", "Xs5=Logic", "Xs5=Logik");
         return std::string("script.ini:10: warning: Xs5=Logik: there is no section [Logik]");
     },
     0},
    {"UnknownVariant",
     [](const std::string& inst) {
         Replace(inst + "/Panel.ini", "Gn=", "Gx=");
         return std::string("Panel.ini:17: error: Invalid instruction (Gx=)");
     },
     1},
    {"BadOperand",
     [](const std::string& inst) {
         Replace(inst + "/Panel.ini", "Hu=3", "Hu=three");
         return std::string("Panel.ini:8: error: Invalid operand (Hu=three)");
     },
     1},
    {"HexLineWithAWrongChecksum",
     [](const std::string& inst) {
         EditLines(inst + "/Dev14/Firmware.hex", [](std::vector<std::string>& lines) {
             std::string& line = lines[4];
             line.back() = line.back() == '0' ? '1' : '0';
         });
         return std::string("Dev14/Firmware.hex:5: error: its checksum is");
     },
     1},
    {"CrOnlyHexFile",
     [](const std::string& inst) {
         std::string text = ReadTextFile(inst + "/BootExt.hex");
         std::string crOnly;
         // Removing every LF leaves only CR line ends. This is reported as a warning, so the
         // status stays 0.
         for (const char c : text)
             if (c != '\n')
                 crOnly += c;
         WriteTextFile(inst + "/BootExt.hex", crOnly);
         return std::string("BootExt.hex:1: warning: CR-only line ends");
     },
     0},
    {"ChecksumOperandThatDoesNotMatchTheImage",
     [](const std::string& inst) {
         Replace(inst + "/Dev14/script.ini", "Ke=F33C", "Ke=F33D");
         return std::string(
             "Dev14/script.ini:8: error: Ke=F33D does not match "
             "Dev14/Firmware.hex, whose checksum the device reports as F33C");
     },
     1},
    {"MiniBootEndingOnADataBlock",
     [](const std::string& inst) {
         size_t last = 0;
         EditLines(inst + "/MiniBoot.txt", [&](std::vector<std::string>& lines) {
             lines.pop_back();  // the last block's checksum line
             last = lines.size();
         });
         return "MiniBoot.txt:" + std::to_string(last) +
                ": error: the file ends on a data block without its checksum line";
     },
     1},
    {"TdoOneLineShort",
     [](const std::string& inst) {
         size_t tdo = 0;
         EditLines(inst + "/Logic.tdo", [&](std::vector<std::string>& lines) {
             lines.pop_back();
             // Logic.tdo starts with as many lines as Logic.jtg, which DemoInstallationTest
             // checks. From 20 lines, for example, the expected text is "Logic.tdo:19: error:
             // Logic.tdo has 19 lines, Logic.jtg has 20".
             tdo = lines.size();
         });
         return "Logic.tdo:" + std::to_string(tdo) + ": error: Logic.tdo has " +
                std::to_string(tdo) + " lines, Logic.jtg has " + std::to_string(tdo + 1);
     },
     1},
    {"CorruptRevisionList",
     [](const std::string& inst) {
         std::string bytes = ReadTextFile(inst + "/Rev.lst");
         bytes[5] = static_cast<char>(bytes[5] ^ 0x01);  // inside "[Components]"
         WriteTextFile(inst + "/Rev.lst", bytes);
         return std::string("Rev.lst:6: error: File 'Rev.lst' is corrupt");
     },
     1},
};

// Deriving from CheckTool brings in SetUp's skip and each test's own dir.
class BrokenDemo : public CheckTool, public ::testing::WithParamInterface<TBroken> {};

TEST_P(BrokenDemo, ReportsTheFaultAtItsFileAndLine) {
    const std::string inst = CopyDemo();
    // The fault must be made before the run; its returned text is the line start that must appear.
    const std::string expected = GetParam().Break(inst);
    const RunResult result = Run({inst});
    EXPECT_EQ(result.exitCode, GetParam().Status) << result.out << result.err;
    // Only the expected line is required; other findings in the output do not fail the test.
    EXPECT_TRUE(HasLineStartingWith(result.out, expected)) << expected << "\n" << result.out;
}

INSTANTIATE_TEST_SUITE_P(OneFaultEach, BrokenDemo, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CheckTool, JsonGivesAnObjectPerFindingAndASummary) {
    const std::string inst = CopyDemo();
    Replace(inst + "/Panel.ini", "Hu=3", "Hu=three");
    // With --json, each finding is one JSON object per line, followed by a summary object whose
    // status matches the exit code.
    const RunResult result = Run({inst, "--json"});
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<std::string> lines = Lines(result.out);
    // Exactly two lines means the single edited operand is the copy's only finding.
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0],
              "{\"kind\":\"finding\",\"file\":\"Panel.ini\",\"line\":8,\"severity\":\"error\","
              "\"message\":\"Invalid operand (Hu=three): a number from 0 to 65535 is expected; "
              "the run fails here\"}");
    EXPECT_EQ(lines[1],
              "{\"kind\":\"summary\",\"errors\":1,\"warnings\":0,\"device_types\":[12,14],"
              "\"board_revisions\":[2,3],\"status\":1}");
}

TEST_F(CheckTool, AnInstallationThatCannotBeReadAndABadCommandLineHaveTheirOwnStatus) {
    struct TCase {
        std::vector<std::string> Args;
        int Status;
    };
    const std::string empty = dir / "empty";
    std::filesystem::create_directories(empty);
    // Status 2 is for an installation that cannot be read: a missing folder or an empty one.
    // Status 64 is for command-line errors: no folder, an unknown option, a type that is not a
    // number, or "zz" as a flash base. In every case stdout stays empty and the message goes to
    // stderr.
    for (const TCase& c : {TCase{{dir / "nowhere"}, 2}, TCase{{empty}, 2}, TCase{{}, 64},
                           TCase{{kDemo, "--frobnicate"}, 64}, TCase{{kDemo, "--type", "x"}, 64},
                           TCase{{kDemo, "--flash-base", "zz"}, 64}}) {
        const RunResult result = Run(c.Args);
        EXPECT_EQ(result.exitCode, c.Status) << result.out << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_FALSE(result.err.empty());
    }
}

// The simulation table's row of a device: type, revision, outcome, duration, flash, message;
// empty when there is none.
std::vector<std::string> Row(const std::string& output, int type, int revision) {
    // The duration column is matched but not captured, because it varies between runs. The result
    // is therefore five fields: type, revision, outcome, flash and message at indices 0 to 4.
    // Lines that are not table rows, such as the summary, do not match, and the first row for the
    // type and revision wins.
    static const std::regex row(R"(^(\d+) +(\d+) +(\S+) +[0-9.]+ s +(\S+) +(.*)$)");
    for (const std::string& line : Lines(output)) {
        std::smatch m;
        if (std::regex_match(line, m, row) && std::stoi(m[1]) == type &&
            std::stoi(m[2]) == revision)
            return {m[1], m[2], m[3], m[4], m[5]};
    }
    return {};
}

TEST_F(CheckTool, EveryDeviceTypeAndRevisionOfTheDemoCompletesItsDryRun) {
    const RunResult result = Run({kDemo, "--simulate", "--jobs", "2"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The flash column is the device's checksum after the run. F33C is the Ke value in
    // Dev14/script.ini that the broken-copy cases change.
    for (const auto& [type, flash] : {std::pair{12, "8F2F"}, std::pair{14, "F33C"}}) {
        for (const int revision : {2, 3}) {
            const std::vector<std::string> row = Row(result.out, type, revision);
            ASSERT_FALSE(row.empty()) << type << "/" << revision << "\n" << result.out;
            EXPECT_EQ(row[2], "completed");
            // The device's flash holds what the scripts check it for.
            EXPECT_EQ(row[3], flash);
            EXPECT_EQ(row[4], "Program operation completed");
        }
    }
    // With --simulate, the summary line also counts the completed dry runs, here all four type and
    // revision pairs.
    EXPECT_TRUE(HasLineStartingWith(result.out,
                                    "updater-check: 0 errors, 0 warnings (device types 12, 14; "
                                    "board revisions 2, 3); simulation: 4 of 4 devices "
                                    "completed"))
        << result.out;
}

struct TDryRun {
    const char* Name;
    // These options are appended after the fixed ones that restrict the run to type 14, revision
    // 2.
    std::vector<std::string> Args;
    const char* Outcome;
    int Status;
};

const TDryRun kDryRuns[] = {
    {"OverUdp", {"--link", "udp"}, "completed", 0},
    // The demo's switch into the boot monitor alone waits more than a second.
    {"StoppedAtItsTimeout", {"--timeout", "1"}, "timed-out", 1},
};

class DemoDryRun : public CheckTool, public ::testing::WithParamInterface<TDryRun> {};

TEST_P(DemoDryRun, EndsWithItsOutcome) {
    std::vector<std::string> args = {kDemo, "--simulate", "--type", "14", "--revision", "2"};
    args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
    const RunResult result = Run(args);
    EXPECT_EQ(result.exitCode, GetParam().Status) << result.out << result.err;
    const std::vector<std::string> row = Row(result.out, 14, 2);
    ASSERT_FALSE(row.empty()) << result.out;
    EXPECT_EQ(row[2], GetParam().Outcome);
}

INSTANTIATE_TEST_SUITE_P(Options, DemoDryRun, ::testing::ValuesIn(kDryRuns),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CheckTool, TheDryRunRunsTheScriptThatWasChecked) {
    // --script makes the check and the dry run use ReadID.ini instead of the main script.
    const RunResult result = Run({kDemo, "--script", kDemo + "/ReadID.ini", "--simulate", "--type",
                                  "14", "--revision", "3", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string device;
    // The device line is found by its "kind" field; if several appear, the last one wins.
    for (const std::string& line : Lines(result.out))
        if (line.find("{\"kind\":\"device\",") == 0)
            device = line;
    ASSERT_FALSE(device.empty()) << result.out;
    EXPECT_NE(device.find("\"outcome\":\"completed\""), std::string::npos) << device;
    EXPECT_NE(device.find("\"Reading the device identification\""), std::string::npos) << device;
    // The read-ID script programs nothing.
    EXPECT_NE(device.find("\"flash_checksum\":\"0000\""), std::string::npos) << device;
}

// Break edits a fresh copy and returns the start of the finding line; that line must also quote
// FinalMessage.
struct TFailingRun {
    const char* Name;
    std::function<std::string(const std::string& inst)> Break;
    // What the static check says the run ends with, and the dry run shows.
    const char* FinalMessage;
};

const TFailingRun kFailingRuns[] = {
    {"ChecksumOperand",
     [](const std::string& inst) {
         Replace(inst + "/Dev14/script.ini", "Ke=F33C", "Ke=F33D");
         return std::string("Dev14/script.ini:8: error: Ke=F33D");
     },
     "Update failed."},
    {"HexRecordChecksum",
     [](const std::string& inst) {
         EditLines(inst + "/Dev14/Firmware.hex", [](std::vector<std::string>& lines) {
             std::string& line = lines[4];
             line.back() = line.back() == '0' ? '1' : '0';
         });
         return std::string("Dev14/Firmware.hex:5: error:");
     },
     "Too many transmission errors. Please check your cable."},
};

class FailingDryRun : public CheckTool, public ::testing::WithParamInterface<TFailingRun> {};

TEST_P(FailingDryRun, FailsWhereTheStaticCheckSaid) {
    const std::string inst = CopyDemo();
    const std::string finding = GetParam().Break(inst);
    const RunResult result = Run({inst, "--simulate", "--type", "14", "--revision", "3"});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    const std::string final = GetParam().FinalMessage;
    bool predicted = false;
    // A line counts only if it both starts with the finding and contains the final message in
    // double quotes. This ties the static finding to the message the dry run then ends with.
    for (const std::string& line : Lines(result.out))
        predicted = predicted || (line.compare(0, finding.size(), finding) == 0 &&
                                  line.find("\"" + final + "\"") != std::string::npos);
    EXPECT_TRUE(predicted) << finding << " ... \"" << final << "\"\n" << result.out;
    const std::vector<std::string> row = Row(result.out, 14, 3);
    ASSERT_FALSE(row.empty()) << result.out;
    EXPECT_EQ(row[2], "failed");
    // The table row's message column must be the same final message that the finding predicted.
    EXPECT_EQ(row[4], final);
    // Its status lines follow the table.
    EXPECT_TRUE(HasLineStartingWith(result.out, "Type 14, revision 3, failed; its status lines:"));
    // The failed device's status lines are indented four spaces below the header line above.
    EXPECT_TRUE(HasLineStartingWith(result.out, "    Device : Video processor VP-14 (14)"));
}

INSTANTIATE_TEST_SUITE_P(TwoFaults, FailingDryRun, ::testing::ValuesIn(kFailingRuns),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
