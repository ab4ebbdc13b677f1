/*
 * Tests ParseCommandLine against a private folder holding three top-level files and one file in a
 * subfolder, created afresh for each test. Parse passes that folder as the current directory and,
 * by default, says remote control is available. The cases cover switch order, the remote index
 * range, path resolution, later arguments replacing earlier ones, how a bad argument stops
 * parsing, and the usage text.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/FileNames.h"

namespace {

class CommandLineTest : public ::testing::Test {
  protected:
    // These are the only files that exist, so any other name, such as missing.ini, counts as
    // missing.
    CommandLineTest() {
        WriteTextFile(cwd / "script.ini", "[MAIN]\r\n");
        WriteTextFile(cwd / "other.ini", "[MAIN]\r\n");
        WriteTextFile(cwd / "cfg.ini", "[Config]\r\n");
        // Lives in a subfolder, for the absolute-path and backslash/case cases.
        WriteTextFile(cwd / "sub/Deep.ini", "[MAIN]\r\n");
    }
    TCommandLine Parse(const std::vector<std::string>& args, bool remote = true) {
        return ParseCommandLine(args, cwd.path(), remote);
    }
    TempDir cwd;
};

}  // namespace

TEST_F(CommandLineTest, SwitchesSettingsFileAndScriptAreTakenInAnyOrder) {
    // Switches, settings file and script are mixed in order; -r=0 turns Remote on with index 0.
    const TCommandLine line = Parse({"-x", "-c=cfg.ini", "script.ini", "-r=0", "-s"});
    EXPECT_FALSE(line.Bad);
    EXPECT_TRUE(line.Silent);
    EXPECT_TRUE(line.AutoStart);
    EXPECT_TRUE(line.Remote);
    EXPECT_EQ(line.RemoteIndex, 0);
    EXPECT_EQ(line.ConfigFile, cwd / "cfg.ini");
    EXPECT_EQ(line.Script, cwd / "script.ini");

    // With no arguments every flag is off and both paths stay empty.
    const TCommandLine none = Parse({});
    EXPECT_FALSE(none.Bad || none.Silent || none.AutoStart || none.Remote);
    EXPECT_EQ(none.Script, "");
    EXPECT_EQ(none.ConfigFile, "");
}

TEST_F(CommandLineTest, TheRemoteIndexIsDecimalWithLeadingZerosAllowed) {
    const struct {
        const char* arg;
        int index;  // -1: a bad command line
    } cases[] = {
        {"-r=0", 0},       {"-r=0001", 1},
        {"-r=010", 10},    {"-r=255", 255},
        {"-r=00255", 255}, {"-r=256", -1},
        {"-r=0x0A", -1},   {"-r=+1", -1},
        {"-r= 1", -1},     {"-r=99999999999999999999", -1},
    };
    // Accepted values are plain decimal digits worth 0 to 255 once leading zeros are dropped; 256,
    // hex, a sign, a space and a value too large for any integer are bad.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const TCommandLine line = Parse({c.arg});
        // Bad must match the -1 marker exactly; the index is checked only for accepted cases.
        EXPECT_EQ(line.Bad, c.index < 0);
        if (c.index >= 0) {
            EXPECT_EQ(line.RemoteIndex, c.index);
        }
    }
}

TEST_F(CommandLineTest, FilesResolveAgainstTheCurrentDirectoryOrTheirOwnFolder) {
    struct Case {
        std::string argument;
        std::string resolved;
    } cases[] = {
        {"script.ini", cwd / "script.ini"},
        {".\\script.ini", cwd / "script.ini"},
        {"./script.ini", cwd / "script.ini"},
        {cwd / "sub/Deep.ini", cwd / "sub/Deep.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // Each spelling is given both as settings file and as script, so both must resolve to the
        // same absolute path.
        const TCommandLine line = Parse({"-c=" + c.argument, c.argument});
        ASSERT_FALSE(line.Bad);
        EXPECT_EQ(line.ConfigFile, c.resolved);
        EXPECT_EQ(line.Script, c.resolved);
    }
    // Installations are written with "\" and without regard to case.
    const TCommandLine line = Parse({cwd.path() + "\\SUB\\deep.ini"});
    ASSERT_FALSE(line.Bad);
    // Only existence is checked: the resolved name shows the backslash and case spelling was
    // mapped to the real file.
    EXPECT_TRUE(FileExists(line.Script));
}

TEST_F(CommandLineTest, ALaterSettingsFileOrScriptReplacesAnEarlierOne) {
    // Each kind keeps its last value: script.ini is replaced by other.ini, and cfg.ini is replaced
    // by other.ini.
    const TCommandLine line = Parse({"script.ini", "-c=cfg.ini", "other.ini", "-c=other.ini"});
    EXPECT_FALSE(line.Bad);
    EXPECT_EQ(line.Script, cwd / "other.ini");
    EXPECT_EQ(line.ConfigFile, cwd / "other.ini");
}

TEST_F(CommandLineTest, TheFirstBadArgumentStopsTheExamination) {
    struct Case {
        std::vector<std::string> args;
        bool remoteAvailable;
        bool silent;
        bool remote;
    } cases[] = {
        {{"missing.ini", "-s"}, true, false, false},
        {{"-s", "-c=missing.ini", "-x"}, true, true, false},
        {{"-S"}, true, false, false},  // a capital switch names a script
        {{"-X"}, true, false, false},
        {{"-r=256"}, true, false, false},
        {{"-r=-1"}, true, false, false},
        {{"-r="}, true, false, false},
        {{"-r=1x"}, true, false, false},
        {{"-r=2", "-s", "missing.ini"}, true, true, true},
        {{"-r=1"}, false, false, false},  // no remote control in this program
        {{""}, true, false, false},
    };
    // Flags set before the bad argument stay set and later ones never take effect: {-s,
    // -c=missing.ini, -x} leaves Silent on but AutoStart off, and -r=1 is bad when remote control
    // is unavailable.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const TCommandLine line = Parse(c.args, c.remoteAvailable);
        EXPECT_TRUE(line.Bad);
        EXPECT_EQ(line.Silent, c.silent);
        EXPECT_EQ(line.Remote, c.remote);
        // AutoStart is off in every case, including those where -x follows the bad argument.
        EXPECT_FALSE(line.AutoStart);
    }
}

TEST(UsageText, IsTheFixedTextWithTheProgramsName) {
    // Fixed text apart from the program name, with CRLF line breaks and tab indents.
    EXPECT_EQ(UsageText("updater"),
              "Bad command line.\r\nUsage :\r\n  updater [ScriptFile] [-c=ConfigFile] "
              "[-r=RemoteIndex] [-s] [-x]\r\n\t\t- ScriptFile : main script to be executed\r\n"
              "\t\t- ConfigFile : communication configuration file\r\n\t\t- r : means Remote "
              "mode (with mailslots)\r\n\t\t- s : means Silent mode\r\n\t\t- x : means AutoStart "
              "mode");
    // ProgramName drops the folder, with either kind of slash, and drops a .exe extension.
    EXPECT_EQ(ProgramName("/opt/updater/updater"), "updater");
    EXPECT_EQ(ProgramName("C:\\Tools\\Updater.exe"), "Updater");
}
