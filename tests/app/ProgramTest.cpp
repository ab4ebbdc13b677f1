// The built program started from an installation folder with command lines, without a display,
// as a production line or a build server runs it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProgramProcess.h"
#include "TestInstallation.h"
#include "comm/SocketPeer.h"
#include "platform/IniFile.h"

namespace {

// The last status line of a run that ends normally; tests look for it both inside standard output
// and as its final line.
const char kCompleted[] = "Program operation completed";
// Written whole to standard error for every rejected command line; the help output is this text
// without its first line, so both are checked against one constant.
const char kUsage[] =
    "Bad command line.\nUsage :\n  updater [ScriptFile] [-c=ConfigFile] [-r=RemoteIndex] [-s] "
    "[-x]\n\t\t- ScriptFile : main script to be executed\n\t\t- ConfigFile : communication "
    "configuration file\n\t\t- r : means Remote mode (with mailslots)\n\t\t- s : means Silent "
    "mode\n\t\t- x : means AutoStart mode\n";

// A substring test; an empty part always counts as found.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets a fresh installation with the program placed in it, and a separate working
// folder, so the program must find its installation from its own file and not from where it runs.
class ProgramTest : public ::testing::Test {
  protected:
    // Relies on declaration order: inst is declared above program, so its folder exists before
    // Install puts the program there.
    ProgramTest() : program(ProgramProcess::Install(inst.Path())) {}

    // Always starts from cwd, never from the installation; returns -1 when the fork fails or the
    // run outlasts the default wait.
    int Run(const std::vector<std::string>& args) { return process.Run(program, args, cwd.path()); }

    TestInstallation inst;
    TempDir cwd;  // the trace files go there
    std::string program;
    // Reused by every Run in a test; each Start truncates its output files, so Stdout and Stderr
    // hold only the latest run.
    ProgramProcess process;
};

}  // namespace

// The settings come from other.ini through -c, the script is named explicitly, and the options
// come in mixed order around it.
TEST_F(ProgramTest, ASilentAutoStartRunPrintsItsLinesAndWritesTheSettingsFileAtTheEnd) {
    inst.WriteSettings(3, "127.0.0.1", 4321, 1234, "other.ini");
    // The script holds the single byte 0xE9; the check below expects the two-byte UTF-8 form on
    // the console.
    inst.WriteScript("[MAIN]\r\n;1=Caf\xE9 opens\r\n", "own.ini");
    EXPECT_EQ(Run({"-s", inst / "own.ini", "-c=" + (inst / "other.ini"), "-x"}), 0)
        << process.Output();
    const std::string out = process.Stdout();
    EXPECT_TRUE(Has(out, "Caf\xC3\xA9 opens\n")) << out;  // UTF-8 on the console
    EXPECT_TRUE(Has(out, std::string(kCompleted) + "\n")) << out;
    EXPECT_EQ(process.Stderr(), "");
    // The settings read from another file are written to the installation's own.
    IniFile written(inst / "Updater.ini");
    EXPECT_EQ(written.ReadString("Config", "ConType", ""), "3");
    EXPECT_EQ(written.ReadString("Config", "RemotePort", ""), "4321");
    EXPECT_EQ(written.ReadString("Config", "LocalPort", ""), "1234");
}

// The line before the bad one still prints; the reason then ends standard output and is the whole
// of standard error.
TEST_F(ProgramTest, ARunThatFailsEndsWithCode1AndItsReasonOnStandardError) {
    inst.WriteScript("[MAIN]\r\n;1=Before\r\nFs=12345\r\n");
    EXPECT_EQ(Run({"-s", "-x"}), 1) << process.Output();
    EXPECT_TRUE(Has(process.Stdout(), "Before\nInvalid operand (Fs=12345)\n"));
    EXPECT_EQ(process.Stderr(), "Invalid operand (Fs=12345)\n");
}

// Every case must end with code 3, the usage on standard error and nothing on standard output.
TEST_F(ProgramTest, EveryBadCommandLineEndsWithTheUsageAndCode3) {
    const std::vector<std::vector<std::string>> cases = {
        {"missing.ini"},
        {"-c=missing.ini"},
        {"-r=256"},
        {"-r=x"},
        {"-r=1", "missing.ini"},
        {"-S"},
        {"-X", "-x"},
        {"-s", "missing.ini"},
        // Qt's own options are no options of this program: they are examined as given.
        {"-style", "fusion", "-s"},
        {"-reverse"},
        {"-platform", "offscreen"},
        {"-session", "x"},
        {"-stylesheet", "nosuch.css"},
        {"-r=0x0A"},
    };
    // Snapshot taken once: after all the cases the settings file must be byte for byte the same,
    // so no rejected command line writes settings.
    const std::string before = ReadTextFile(inst / "Updater.ini");
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(Run(args), 3) << process.Output();
        EXPECT_EQ(process.Stderr(), kUsage);
        EXPECT_EQ(process.Stdout(), "");
    }
    EXPECT_EQ(ReadTextFile(inst / "Updater.ini"), before);
}

TEST_F(ProgramTest, HelpAndVersionGoToStandardOutputAndEndWithCode0) {
    const std::string before = ReadTextFile(inst / "Updater.ini");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-s", "--help", "-x"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(Run(args), 0) << process.Output();
        // With -s and -x around it the help text is unchanged, e.g. it starts with "Usage :".
        EXPECT_EQ(process.Stdout(),
                  std::string(kUsage).substr(std::string("Bad command line.\n").size()));
        EXPECT_EQ(process.Stderr(), "");
    }
    EXPECT_EQ(Run({"--version"}), 0) << process.Output();
    // UPDATER_VERSION_STRING is a string literal joined to the others at compile time.
    EXPECT_EQ(process.Stdout(), "updater " UPDATER_VERSION_STRING "\n");
    // Nothing else happened: no trace file, the settings untouched.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
    EXPECT_EQ(ReadTextFile(inst / "Updater.ini"), before);
}

// How an unattended run ends, as a production line reads it: the exit code, the last status
// line and what standard error says. The device never answers: a socket of the test's own
// holds its port, so that no other test's device can answer there either.
TEST_F(ProgramTest, EveryEndOfAnUnattendedRunHasItsExitCodeAndMessage) {
    // Bound for the whole test, so its port stays held and nothing answers the program there.
    const UdpPeer silent;
    const std::string link = "UDP 127.0.0.1:" + std::to_string(silent.Port());
    struct Case {
        const char* what;
        std::string script;
        const char* replyTimeout;  // nullptr: the default
        int exitCode;
        std::string last;   // the last status line
        std::string error;  // standard error
    } cases[] = {
        {"completed", "[MAIN]\r\n;1=Hello\r\n", nullptr, 0, kCompleted, ""},
        {"an error", "[MAIN]\r\nFs=12345\r\n", nullptr, 1, "Invalid operand (Fs=12345)",
         "Invalid operand (Fs=12345)\n"},
        {"a line no manager takes", "[MAIN]\r\n;1=Before\r\nQ1=x\r\n", nullptr, 1,
         "Invalid instruction (Q1=x)", "Invalid instruction (Q1=x)\n"},
        {"no folder for the device type", "[MAIN]\r\nXd=\r\n", nullptr, 1,
         "Script file Dev0/script.ini not found (Xd=)",
         "Script file Dev0/script.ini not found (Xd=)\n"},
        {"a false result: nothing to do",
         "[MAIN]\r\n;1=Before\r\nXs=CHECK\r\n[CHECK]\r\nFt=1\r\n;1=Never\r\n", nullptr, 0, "Before",
         "The run ended on a false result: script.ini, section [CHECK], line Ft=1\n"},
        {"a ROM loader that never answers", "[MAIN]\r\n%f=p\r\n%p=12000\r\n", nullptr, 1,
         "The device does not answer on " + link + ".",
         "The device does not answer on " + link + ".\n"},
        {"a reply that never comes", "[MAIN]\r\n%o=\r\nV=\r\n", "1", 1,
         "No reply from the device for 1 s (V=) on " + link + ".",
         "No reply from the device for 1 s (V=) on " + link + ".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh local port per case, and Updater.ini rewritten from scratch, so the ReplyTimeout
        // line added for one case does not carry over to the next.
        inst.WriteSettings(2, "127.0.0.1", silent.Port(), FreeUdpPort());
        if (c.replyTimeout)
            WriteTextFile(inst / "Updater.ini", ReadTextFile(inst / "Updater.ini") +
                                                    "ReplyTimeout=" + c.replyTimeout + "\r\n");
        inst.WriteScript(c.script);
        EXPECT_EQ(Run({"-s", "-x"}), c.exitCode) << process.Output();
        const std::string out = process.Stdout();
        // The substring check comes first: when it holds, out is at least last.size()+1 long, so
        // substr cannot throw. E.g. last "Before" takes the final 7 characters, which must be
        // "Before\n".
        EXPECT_TRUE(Has(out, c.last + "\n") &&
                    out.substr(out.size() - c.last.size() - 1) == c.last + "\n")
            << out;
        EXPECT_EQ(process.Stderr(), c.error);
    }
}

TEST_F(ProgramTest, ASignalStopsAnAutoStartedRunInOrderAndEndsWithCode5) {
    inst.WriteScript("[MAIN]\r\n%o=\r\n;1=Waiting\r\nV=\r\n;1=Never\r\n");
    const UdpPeer silent;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The installation's own file gets other ports first; after the signal it must hold the
        // local port read from other.ini, proving the settings were written on the way out.
        inst.WriteSettings(2, "127.0.0.1", 10501, 10502);
        const int local = FreeUdpPort();
        inst.WriteSettings(2, "127.0.0.1", silent.Port(), local, "other.ini");
        ProgramProcess station;  // output files of its own: none of the last one's lines
        // If this fails the test returns early and the station's destructor kills the child.
        ASSERT_TRUE(station.Start(program, {"-s", "-x", "-c=" + (inst / "other.ini")}, cwd.path()));
        // The signal is sent only once the script has printed its line and is waiting at V= for a
        // reply that never comes.
        ASSERT_TRUE(station.WaitForOutput("Waiting\n")) << station.Output();
        station.Signal(signal);
        // Each of SIGTERM, SIGINT and SIGHUP ends the run with code 5.
        EXPECT_EQ(station.Wait(), 5) << station.Output();
        EXPECT_TRUE(Has(station.Stdout(), "Waiting\nProcess aborted by user.\n"))
            << station.Output();
        EXPECT_FALSE(Has(station.Stdout(), "Never"));
        // Ended in order: the settings it ran with are written.
        EXPECT_TRUE(Has(ReadTextFile(inst / "Updater.ini"), "LocalPort=" + std::to_string(local)));
    }
}

TEST_F(ProgramTest, AnUnreachableDisplayMeansRunningWithoutAWindow) {
    // The other display variables stay unset by the default Env, so only this unreachable one is
    // seen.
    process.Env["DISPLAY"] = ":7391";  // no X server has this one
    EXPECT_EQ(Run({"-s", "-x"}), 0) << process.Output();
    EXPECT_TRUE(Has(process.Stdout(), kCompleted));
    EXPECT_EQ(process.Stderr(), "The display :7391 cannot be reached: running without a window.\n");
}

TEST_F(ProgramTest, AMissingOrBrokenInstallationEndsWithItsReasonAndCode2) {
    struct Case {
        const char* what;
        std::string file;
        std::string contents;  // empty: the file is removed
        std::string reason;
    } cases[] = {
        {"no product description", "Product.ini", "",
         "Invalid installation.\nPlease reinstall the software and try again.\n"},
        {"bad version", "Product.ini", "[INFO]\r\nVersion=1\r\n", "not a valid product version"},
        {"device list not enciphered", "Dev.lst", "12,info,Alpha\r\n",
         "Incorrect device list file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh installation per case, with the program placed in it, because the program's own
        // folder is the installation it checks.
        TestInstallation broken;
        const std::string brokenProgram = ProgramProcess::Install(broken.Path());
        if (c.contents.empty())
            std::remove((broken / c.file).c_str());
        else
            WriteTextFile(broken / c.file, c.contents);
        const std::string before = ReadTextFile(broken / "Updater.ini");
        // Code 2, and the settings file untouched, for every broken installation.
        EXPECT_EQ(process.Run(brokenProgram, {"-x"}, cwd.path()), 2) << process.Output();
        EXPECT_TRUE(Has(process.Stderr(), c.reason)) << process.Stderr();
        EXPECT_EQ(ReadTextFile(broken / "Updater.ini"), before);
    }

    TempDir empty;
    // A folder holding nothing but the program also counts as an invalid installation, even with
    // no arguments.
    EXPECT_EQ(process.Run(ProgramProcess::Install(empty.path()), {}, cwd.path()), 2);
    EXPECT_TRUE(Has(process.Stderr(), "Invalid installation."));
}

TEST_F(ProgramTest, WithoutADisplayAnAutoStartThatCannotStartEndsWithTheReasonAndCode1) {
    struct Case {
        const char* what;
        bool silent;
        bool missingScript;
        std::string reason;
    } cases[] = {
        {"missing script", false, true, "Unable to load " + (inst / "script.ini") + " !\n"},
        {"bad settings", true, false, "Please check communication settings.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.missingScript)
            std::remove((inst / "script.ini").c_str());
        else
            inst.WriteSettings(0, "127.0.0.1", 10501, 10502);
        // Only the second case adds -s; both auto-start.
        std::vector<std::string> args = {"-x"};
        if (c.silent)
            args.push_back("-s");
        EXPECT_EQ(Run(args), 1) << process.Output();
        EXPECT_EQ(process.Stderr(), c.reason);
        // Restores a minimal script, which the second case needs after the first removed it.
        inst.WriteScript("[MAIN]\r\n");
    }
}

TEST_F(ProgramTest, WithADisplayARefusedAutoStartStaysOpenUntilItIsClosed) {
    std::remove((inst / "script.ini").c_str());
    // The offscreen platform counts as a display, so the program keeps its window open instead of
    // ending.
    process.Env["QT_QPA_PLATFORM"] = "offscreen";  // a display the user chose
    ASSERT_TRUE(process.Start(program, {"-s", "-x"}, cwd.path()));
    ASSERT_TRUE(process.WaitForOutput("Unable to load")) << process.Output();
    // Waiting for this line shows it has reached the state where only Start or closing can move it
    // on.
    ASSERT_TRUE(process.WaitForOutput("Click on button START")) << process.Output();
    // Still there to be closed: a signal closes it like Quit, with the normal exit code.
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(), 0) << process.Output();
}

TEST_F(ProgramTest, WithoutADisplayOrAutoStartItSaysSoAndASignalEndsIt) {
    inst.WriteSettings(2, "127.0.0.1", 4321, 1234, "other.ini");
    ASSERT_TRUE(process.Start(program, {"-c=" + (inst / "other.ini")}, cwd.path()));
    // The message goes to standard error, hence true.
    ASSERT_TRUE(process.WaitForOutput("No display: nothing can press Start.", true))
        << process.Output();
    // SIGINT closes it with code 0 and the settings from other.ini written to the installation's
    // own file.
    process.Signal(SIGINT);
    EXPECT_EQ(process.Wait(), 0) << process.Output();
    // Closed like Quit: the settings are written.
    EXPECT_TRUE(Has(ReadTextFile(inst / "Updater.ini"), "LocalPort=1234"));
}

TEST_F(ProgramTest, GarbageInTheSettingsFileFallsBackToDefaults) {
    WriteTextFile(inst / "Updater.ini",
                  std::string("\x01\xFF garbage [Config\r\n[Config]\r\nCOMPort=tty\r\nConType=1\r\n"
                              "RemotePort=99999\r\nRemoteIP=1.2.3\r\n=\r\n\0\0\0",
                              78));
    // Corrupt settings do not fail the run: it ends with code 0 and says so on standard output.
    EXPECT_EQ(Run({"-s", "-x"}), 0) << process.Output();
    EXPECT_TRUE(Has(process.Stdout(), "Corrupt configuration detected. Using default settings.\n"));
    IniFile written(inst / "Updater.ini");
    // The written file holds the defaults, not the values from the corrupt file.
    EXPECT_EQ(written.ReadString("Config", "COMPort", ""), "COM1");
    EXPECT_EQ(written.ReadString("Config", "RemotePort", ""), "10500");
    EXPECT_EQ(written.ReadString("Config", "RemoteIP", ""), "192.168.0.10");
}

TEST_F(ProgramTest, AReadOnlyInstallationKeepsItsSettingsFileWholeAndSaysWhy) {
    // Permission bits do not stop root, so the read-only folder would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    inst.WriteSettings(2, "127.0.0.1", 4321, 1234, "other.ini");
    const std::string before = ReadTextFile(inst / "Updater.ini");
    // Without write permission on the folder the settings file cannot be replaced.
    ASSERT_EQ(::chmod(inst.Path().c_str(), 0555), 0);
    const int status = Run({"-s", "-x", "-c=" + (inst / "other.ini")});
    ::chmod(inst.Path().c_str(), 0755);
    EXPECT_EQ(status, 0) << process.Output();
    EXPECT_TRUE(Has(process.Stdout(), kCompleted));
    // The run still completes with code 0; standard error names the file it could not write.
    EXPECT_TRUE(Has(process.Stderr(), "Updater.ini")) << process.Stderr();
    EXPECT_EQ(ReadTextFile(inst / "Updater.ini"), before);
}

TEST_F(ProgramTest, AScriptAskingForTheDeviceTypeGoesOnWithNoChoiceWhenNobodyCanAnswer) {
    // Dp= asks for the device type; with nobody to answer, the script goes on and prints After.
    inst.WriteScript("[MAIN]\r\nDp=\r\n;1=After\r\n");
    EXPECT_EQ(Run({"-s", "-x"}), 0) << process.Output();
    EXPECT_TRUE(Has(process.Stdout(), "After\n" + std::string(kCompleted)));
    EXPECT_TRUE(Has(process.Stderr(), "device type"));
}
