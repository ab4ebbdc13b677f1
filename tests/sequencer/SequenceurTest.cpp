/*
 * Exercises the sequencer end to end with gtest. Each test gets a loaded TSequenceur on a private
 * installation folder holding product, device list, revision list, settings and script files.
 * Tests start runs on the sequencer's run thread, then check the final message, the flags, the
 * exit code and the status lines handed back to the main thread. The fixture routes the
 * sequencer's sleep through TestSleep and its clock through a movable tick, so a test can hold the
 * run thread idle or push it past a timeout without real waiting. ProbeManager adds a manager of
 * the test's own that acts on "Y" lines, so a test can do things on the run thread in the middle
 * of a script. A loopback UDP peer stands for the device in the link tests.
 */
#include "sequencer/Sequenceur.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestLists.h"
#include "TestSupport.h"
#include "comm/QtTestSupport.h"
#include "comm/SocketPeer.h"
#include "programming/ComBuffer.h"
#include "programming/GestProg.h"
#include "programming/GestProgBootExt.h"
#include "programming/GestProgBootMini.h"
#include "programming/GestProgHEX.h"
#include "programming/GestProgJTAG.h"
#include "programming/GestSync.h"
#include "script/GestProgInstCourante.h"

namespace {

// Texts the sequencer is expected to post: Make waits for kWelcome before a test begins, and
// kAborted is both posted and taken as the final message of a stopped run.
const char kWelcome[] = "Click on button START to begin program operation";
const char kCompleted[] = "Program operation completed";
const char kAborted[] = "Process aborted by user.";
// Upper bound in milliseconds for each WaitUntil and event wait, so a hung run thread fails the
// test instead of blocking it.
const int kRunBoundMs = 20000;

// Matches whole lines only, so a posted line that merely contains the text does not count and
// tests must give lines in full.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The idle cycles and the link pause of the run thread: recorded, shortened to 1 ms, and held
// on request so that a test can place requests while the thread is known to be idle.
class TestSleep {
  public:
    // Records the requested duration before the hold check, so Called sees every pause even while
    // the thread is held. waiting_ counts callers inside the locked part. Any nonzero request
    // becomes a real 1 ms sleep, and 0 returns without sleeping.
    void operator()(uint32_t ms) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            calls_.push_back(ms);
            ++waiting_;
            changed_.notify_all();
            // Parks while hold_ is set; the wait releases the mutex, so Hold(false) from the test
            // thread can get in and wake this caller.
            changed_.wait(lock, [this] { return !hold_; });
            --waiting_;
        }
        // The 1 ms sleep happens after the lock is released, so Hold and Waiting are not delayed
        // by it.
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The new value is seen by callers already parked, through notify_all, and by any later call;
    // setting it does not interrupt a sleep already past the wait.
    void Hold(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    // With hold on, a nonzero count means the run thread is parked in its sleep; HoldIdle polls
    // this after setting the hold.
    bool Waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_ > 0;
    }
    // Looks up requested values, not the shortened 1 ms, so a test can ask whether a named pause
    // such as kLinkPauseMs was slept.
    bool Called(uint32_t ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(calls_.begin(), calls_.end(), ms) != calls_.end();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> calls_;
    bool hold_ = false;
    int waiting_ = 0;
};

// Runs the test in a private current directory (the driver writes its trace there) with a
// serial device map that maps no port, so that no test ever opens a real serial line.
class PrivateDirs {
  public:
    // Saves the current directory (left empty if getcwd fails, so the destructor then stays put),
    // changes into the temporary directory, and points UPDATER_DEVICEMAP at an empty devicemap
    // folder, overwriting any value inherited from the environment.
    PrivateDirs() {
        char buffer[PATH_MAX];
        if (::getcwd(buffer, sizeof buffer))
            saved_ = buffer;
        // A failed chdir throws out of fixture construction, failing the test before any
        // installation file is written.
        if (::chdir(cwd_.path().c_str()) != 0)
            throw std::runtime_error("chdir");
        std::filesystem::create_directories(cwd_ / "devicemap");
        ::setenv("UPDATER_DEVICEMAP", (cwd_ / "devicemap").c_str(), 1);
    }
    // Returns to the saved directory; the result of chdir is ignored here, so destruction never
    // throws.
    ~PrivateDirs() {
        if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) {
        }
    }
    // Installation folder inside the private directory; the fixture writes every product, list,
    // settings and script file under it.
    std::string Install() const { return cwd_ / "inst"; }

  private:
    std::string saved_;
    // Built before the constructor body runs, which then changes into it and creates devicemap
    // beneath it.
    TempDir cwd_;
};

// A manager of the test's own: takes "Y" lines and runs OnLine (on the run thread) for each.
class ProbeManager : public TGestProg {
  public:
    // Handles each "Y" line in two calls. The first Step that finds the host idle on a 'Y' line
    // marks it busy, runs OnLine and calls Succeed. The next Step clears busy_ and the host's busy
    // flag. Lines with other letters, and instructions already held busy by another manager, are
    // left alone.
    void Step() override {
        if (busy_) {
            busy_ = false;
            Host->SetInstrBusy(false);
            return;
        }
        if (Host->GetInstrBusy() || Host->GetInstrLetter() != 'Y')
            return;
        Host->SetInstrBusy(true);
        busy_ = true;
        // OnLine may be empty, and Succeed is still called, so a "Y" line then simply passes. An
        // exception from OnLine leaves Step before Succeed.
        if (OnLine)
            OnLine(*Host);
        Succeed();
    }
    // Clears busy_ along with the base state, so after a stopped run the first Step of the next
    // run is not taken for the release call.
    void Reset() override {
        TGestProg::Reset();
        busy_ = false;
    }
    // Called on the run thread from inside Step, while the host holds the instruction busy.
    std::function<void(TGestProgHost&)> OnLine;

  private:
    bool busy_ = false;
};

// Members are destroyed in reverse order of declaration, so seq, whose sleep and tick hooks
// capture this fixture, goes before sleep, clockAhead, the directories and the peer.
class SequenceurTest : public ::testing::Test {
  protected:
    SequenceurTest() {
        WriteInstallation();
        Make();
    }
    // Lifts any hold first, so a run thread parked in the sleep hook is released and not left
    // blocked on the fixture's condition variable while the sequencer is destroyed.
    ~SequenceurTest() override {
        sleep.Hold(false);
        seq.reset();
    }

    // Writes a minimal installation with CR LF line ends. Updater.ini points RemotePort at the UDP
    // peer and LocalPort at a free UDP port, with ConType 2, which the timeout test's message
    // shows as UDP.
    void WriteInstallation() {
        const std::string dir = dirs.Install();
        WriteTextFile(dir + "/Product.ini",
                      "[INFO]\r\nProductName=Test product\r\nVersion=1.10\r\n");
        // Device list entries give type, info and name; types 12 and 13 are posted as Alpha and
        // Beta by the device-type tests.
        WriteList(dir + "/Dev.lst", {"12,info,Alpha", "13,info,Beta"});
        // Grp appears in [S1] and again, lower-case, in [S2]; the component-list test expects one
        // Grp header holding A, B and C, and Other holding X.
        WriteList(dir + "/Rev.lst", {"[S1]", "Grp=A,B", "Other=X", "[S2]", "grp=a,C"});
        WriteTextFile(dir + "/Updater.ini",
                      "[Config]\r\nCOMPort=COM250\r\nConType=2\r\nRemoteIP=127.0.0.1\r\n"
                      "RemotePort=" +
                          std::to_string(peer.Port()) +
                          "\r\nLocalPort=" + std::to_string(FreeUdpPort()) + "\r\n");
        // Default main script: a single status line under [MAIN], shown as Hello when run.
        WriteScript("[MAIN]\r\n;1=Hello\r\n");
    }

    // script.ini is the main script. Other names feed the read-ID, command-line and device-script
    // tests. Tests rewrite it between runs without calling Make, and the next run executes the new
    // text, so the script is read at each start.
    void WriteScript(const std::string& text, const std::string& name = "script.ini") {
        WriteTextFile(dirs.Install() + "/" + name, text);
    }

    // A fresh sequencer on the installation, its welcome line served.
    void Make() {
        // Destroying the earlier sequencer first writes its settings back, as the destruction test
        // shows, before the new one reads them; lines and clears restart from zero for each
        // instance.
        seq.reset();
        lines.clear();
        clears = 0;
        TSequenceur::TOptions options;
        // Every idle cycle and link pause of the run thread goes through TestSleep, so a test can
        // record, shorten and hold them.
        options.Sleep = [this](uint32_t ms) { sleep(ms); };
        // The real clock, which a test may move forward.
        options.Tick = [this] { return SteadyTickMs() + clockAhead.load(); };
        seq = std::make_unique<TSequenceur>(options);
        // Status lines and clears must arrive on the main thread; offMainThread latches true the
        // first time either comes from another thread, and tests check it stays false.
        seq->OnStatusLine = [this](const std::string& line) {
            offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            lines.push_back(line);
        };
        seq->OnClearStatus = [this] {
            offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            // A clear empties lines, so lines holds only what the latest run posted, and clears
            // tells how many runs were started on this instance.
            lines.clear();
            ++clears;
        };
        seq->Installation().InstallDir = dirs.Install();
        // A failed load leaves its reason as the final message, which the assertion prints.
        ASSERT_TRUE(seq->LoadInstallation()) << seq->TakeFinalMessage();
        // The welcome line is waited for, not checked at once, so the test begins with the run
        // thread up and its first hand-off already served.
        ASSERT_TRUE(WaitUntil([this] { return Contains(lines, kWelcome); }, kRunBoundMs));
    }

    // Starts the installation's script and waits for the end of the run.
    std::string Run() {
        // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function
        // that returns a value. Taking the final message also clears IsRunFinished, so the next
        // Run waits for a fresh finish.
        EXPECT_TRUE(seq->RequestStart());
        EXPECT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
        return seq->TakeFinalMessage();
    }

    // Holds the run thread in its idle sleep, with every hand-off before it served.
    void HoldIdle() {
        // Sets the hold before waiting, so once Waiting is true the run thread is parked. Requests
        // placed afterwards are all seen together at its next cycle.
        sleep.Hold(true);
        ASSERT_TRUE(WaitUntil([this] { return sleep.Waiting(); }, kRunBoundMs));
    }

    // Loopback UDP peer standing for the device; its port becomes RemotePort in the settings file.
    UdpPeer peer;
    PrivateDirs dirs;
    TestSleep sleep;
    // Milliseconds added to the real clock, only ever increased; atomic because the run thread
    // reads it through the tick hook.
    std::atomic<uint32_t> clockAhead{0};
    std::unique_ptr<TSequenceur> seq;
    std::vector<std::string> lines;
    int clears = 0;
    bool offMainThread = false;
};

}  // namespace

TEST_F(SequenceurTest, EachOutcomeOfARunHasItsFinalMessageFlagsAndExitCode) {
    // final is the expected final message, empty when the run ends without one; shown and notShown
    // are status lines that must and must not have been posted.
    struct Case {
        const char* what;
        std::string script;
        std::string final;
        bool instrOK;
        bool runFailed;
        int exitCode;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    } cases[] = {
        {"success",
         "[MAIN]\r\n;1=Hello\r\n;2=World\r\n",
         kCompleted,
         true,
         false,
         0,
         {"Hello", "World", kCompleted},
         {}},
        {"false result in MAIN",
         "[MAIN]\r\n;1=Before\r\nFt=1\r\n;2=After\r\n",
         "",
         false,
         false,
         0,
         {"Before"},
         {"After", kCompleted}},
        {"false result in a called section",
         "[MAIN]\r\nXs=SUB\r\n;1=Back\r\n[SUB]\r\nFt=1\r\n;1=Skipped\r\n",
         kCompleted,
         true,
         false,
         0,
         {"Back", kCompleted},
         {"Skipped"}},
        {"error in a called section",
         "[MAIN]\r\nXs=SUB\r\n;1=After\r\n[SUB]\r\nFs=12345\r\n",
         "Invalid operand (Fs=12345)",
         false,
         true,
         1,
         {"Invalid operand (Fs=12345)"},
         {"After", kCompleted}},
        {"missing device script",
         "[MAIN]\r\nXd=\r\n;1=After\r\n",
         "Script file Dev0/script.ini not found (Xd=)",
         false,
         true,
         1,
         {"Script file Dev0/script.ini not found (Xd=)"},
         {"After", kCompleted}},
        {"invalid instruction",
         "[MAIN]\r\nYq=1\r\n;1=After\r\n",
         "Invalid instruction (Yq=1)",
         false,
         true,
         1,
         {"Invalid instruction (Yq=1)"},
         {"After"}},
        {"empty MAIN",
         "[MAIN]\r\n[OTHER]\r\n;1=Elsewhere\r\n",
         "",
         false,
         false,
         0,
         {},
         {"Elsewhere", kCompleted}},
    };
    // Each case rewrites the script and rebuilds the sequencer. An Ft=1 in MAIN ends the run with
    // no final message and InstrOK false. In a called section it only ends that section, and the
    // run completes. Errors fail the run with exit code 1. An empty MAIN ends like a false result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteScript(c.script);
        Make();
        EXPECT_EQ(Run(), c.final);
        EXPECT_EQ(seq->InstrOK(), c.instrOK);
        EXPECT_EQ(seq->RunFailed(), c.runFailed);
        EXPECT_EQ(seq->ExitCode(), c.exitCode);
        EXPECT_FALSE(seq->IsRunning());
        EXPECT_FALSE(seq->IsRunFinished());  // taken
        EXPECT_FALSE(seq->AbortedByUser());
        // Make resets clears, so exactly one clear shows exactly one run was started.
        EXPECT_EQ(clears, 1);
        for (const auto& line : c.shown)
            EXPECT_TRUE(Contains(lines, line)) << line;
        for (const auto& line : c.notShown)
            EXPECT_FALSE(Contains(lines, line)) << line;
    }
    // Checked once after all cases, since offMainThread latches across every sequencer built
    // above.
    EXPECT_FALSE(offMainThread);
}

// The exit code stays at 1 once any run on this sequencer failed; a later successful run clears
// RunFailed but not ExitCode.
TEST_F(SequenceurTest, ExitCodeStaysOneAfterALaterSuccessfulRun) {
    WriteScript("[MAIN]\r\nFs=12345\r\n");
    Run();
    EXPECT_EQ(seq->ExitCode(), 1);
    WriteScript("[MAIN]\r\n;1=Fine\r\n");
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_FALSE(seq->RunFailed());
    EXPECT_EQ(seq->ExitCode(), 1);
}

TEST_F(SequenceurTest, StopIsHonouredWhileAnInstructionWaitsAndTheNextRunStartsClean) {
    // An instruction named by the single byte 0xA3 with operand 60000, built from a cast so the
    // byte is not merged into a string literal.
    const std::string delay = std::string(1, static_cast<char>(0xA3)) + "=60000";
    for (const std::string& waiting : {std::string("Dd="), delay}) {
        SCOPED_TRACE(waiting);
        // A fresh sequencer for each waiting kind; the script written after it is still picked up,
        // since it is read at start.
        Make();
        WriteScript("[MAIN]\r\n;1=Waiting\r\n" + waiting + "\r\n;2=Never\r\n");
        ASSERT_TRUE(seq->RequestStart());
        // Waiting is posted by the line just before the waiting instruction, so the stop arrives
        // while that instruction waits and Never is not reached.
        ASSERT_TRUE(WaitUntil([this] { return Contains(lines, "Waiting"); }, kRunBoundMs));
        EXPECT_TRUE(seq->IsRunning());
        seq->RequestStop();
        ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
        EXPECT_EQ(seq->TakeFinalMessage(), kAborted);
        EXPECT_TRUE(seq->AbortedByUser());
        EXPECT_FALSE(seq->IsRunning());
        // A user abort is not a failure: the exit code stays 0, and the next run on the same
        // sequencer starts with AbortedByUser cleared.
        EXPECT_EQ(seq->ExitCode(), 0);
        EXPECT_TRUE(Contains(lines, kAborted));
        EXPECT_FALSE(Contains(lines, "Never"));

        WriteScript("[MAIN]\r\n;1=Again\r\n");
        EXPECT_EQ(Run(), kCompleted);
        EXPECT_FALSE(seq->AbortedByUser());
        EXPECT_TRUE(Contains(lines, "Again"));
    }
}

// A stop with no run still finishes as a run: IsRunFinished turns true and the abort message is
// posted and taken, but nothing is cleared.
TEST_F(SequenceurTest, StopWhileIdleEndsAFinishedRunWithTheAbortMessage) {
    seq->RequestStop();
    ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
    EXPECT_EQ(seq->TakeFinalMessage(), kAborted);
    EXPECT_TRUE(seq->AbortedByUser());
    EXPECT_TRUE(Contains(lines, kAborted));
    EXPECT_EQ(clears, 0);  // no run was started
    EXPECT_EQ(seq->ExitCode(), 0);
}

TEST_F(SequenceurTest, StartAndStopPendingTogetherStartTheRunThenAbortIt) {
    WriteScript("[MAIN]\r\n;1=Started\r\n");
    // With the run thread parked, the start and the stop are both pending when the hold is lifted,
    // so a single cycle has both to choose from.
    HoldIdle();
    ASSERT_TRUE(seq->RequestStart());
    seq->RequestStop();
    sleep.Hold(false);
    ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
    EXPECT_EQ(seq->TakeFinalMessage(), kAborted);
    EXPECT_EQ(clears, 1);                      // the start was taken first ...
    EXPECT_FALSE(Contains(lines, "Started"));  // ... and the stop in the very next cycle
    EXPECT_TRUE(seq->AbortedByUser());
}

TEST_F(SequenceurTest, AMissingScriptIsPostedAndNoRunStarts) {
    WriteTextFile(dirs.Install() + "/Product.ini", "[INFO]\r\nMainScript=sub\\missing.ini\r\n");
    Make();
    // MainScript gives a sub-folder path with a backslash, yet the refused start names only the
    // file under the installation folder and posts the unload line.
    EXPECT_FALSE(seq->RequestStart());
    // The main script is looked for by its name in the installation folder itself.
    const std::string path = dirs.Install() + "/missing.ini";
    EXPECT_EQ(seq->ScriptToRun(), path);
    EXPECT_TRUE(Contains(lines, "Unable to load " + path + " !"));
    EXPECT_FALSE(seq->IsRunning());

    // A script given on the command line replaces the main script.
    WriteScript("[MAIN]\r\n;1=From the command line\r\n", "other.ini");
    // With CmdLineScript set, the next start runs that file in place of the main script.
    seq->Installation().CmdLineScript = dirs.Install() + "/other.ini";
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_TRUE(Contains(lines, "From the command line"));
}

TEST_F(SequenceurTest, CommunicationSettingsAreCheckedBeforeARun) {
    // Cases show the rules. Type 0 is refused. Type 1 needs only a port name. Type 2 needs a
    // four-part address with octets up to 255 and both ports nonzero. Type 3 needs the address and
    // a remote port, but accepts local port 0. Type 7 passes with everything empty.
    struct Case {
        uint8_t conType;
        std::string port, ip;
        int32_t remotePort, localPort;
        bool valid;
    } cases[] = {
        {0, "COM1", "127.0.0.1", 1, 1, false},
        {1, "COM1", "", 0, 0, true},
        {1, "", "127.0.0.1", 1, 1, false},
        {2, "COM1", "127.0.0.1", 1, 1, true},
        {2, "COM1", "127.0.0.1", 1, 0, false},
        {2, "COM1", "127.0.0.1", 0, 1, false},
        {2, "COM1", "127.0.0.256", 1, 1, false},
        {3, "COM1", "127.0.0.1", 1, 0, true},
        {3, "COM1", "127.0.0", 1, 1, false},
        {3, "COM1", "127.0.0.1", 0, 1, false},
        {7, "", "", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.conType) << " " << c.port << " " << c.ip << " "
                                          << c.remotePort << " " << c.localPort);
        seq->SetCOMPort(c.port);
        seq->SetConType(c.conType);
        seq->SetRemoteIP(c.ip);
        seq->SetRemotePort(c.remotePort);
        seq->SetLocalPort(c.localPort);
        EXPECT_EQ(seq->CheckCommSettings(), c.valid);
    }

    // A refused start posts why and leaves the reason as the final message.
    seq->SetConType(0);
    lines.clear();
    EXPECT_FALSE(seq->RequestStart());
    // A refused start posts exactly one short line, and the longer text is kept as the final
    // message.
    EXPECT_EQ(lines, std::vector<std::string>{"Please check communication settings."});
    EXPECT_EQ(seq->TakeFinalMessage(),
              "Bad communication settings.\r\nPlease check settings in the Port/Setup menu.");
    EXPECT_FALSE(seq->InstrOK());
    // A refused read-ID run posts nothing.
    lines.clear();
    EXPECT_FALSE(seq->RequestReadID());
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(seq->IsRunning());
}

TEST_F(SequenceurTest, SettingThePortSelectsRS232) {
    // Setting a port changes connection type 3 to type 1 and stores the name as given.
    seq->SetConType(3);
    seq->SetCOMPort("COM7");
    EXPECT_EQ(seq->ConType(), 1);
    EXPECT_EQ(seq->COMPort(), "COM7");
}

// ReadID.ini runs in place of the main script, whose Hello must not appear; once the file is
// removed, the request is refused with only the unload line.
TEST_F(SequenceurTest, ReadIDRunsTheReadIDScript) {
    WriteScript("[MAIN]\r\n;1=Reading\r\n", "ReadID.ini");
    ASSERT_TRUE(seq->RequestReadID());
    ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
    EXPECT_EQ(seq->TakeFinalMessage(), kCompleted);
    EXPECT_TRUE(Contains(lines, "Reading"));
    EXPECT_FALSE(Contains(lines, "Hello"));

    std::filesystem::remove(dirs.Install() + "/ReadID.ini");
    lines.clear();
    EXPECT_FALSE(seq->RequestReadID());
    EXPECT_EQ(lines,
              std::vector<std::string>{"Unable to load " + dirs.Install() + "/ReadID.ini !"});
}

TEST_F(SequenceurTest, ProgressPercentRoundsHalvesToTheEvenNeighbourWithinZeroAndHundred) {
    // Percent is pos*100/max, rounded half to even and clamped to 0..100, with max of zero or less
    // giving 0. Examples: 1/8 = 12.5 gives 12, 3/8 = 37.5 gives 38, 7/8 = 87.5 gives 88, 1/200 =
    // 0.5 gives 0, 3/200 = 1.5 gives 2. The INT_MAX case expects 100 with no overflow.
    struct Case {
        int32_t pos, max;
        int percent;
    } cases[] = {
        {5, 0, 0},
        {5, -3, 0},
        {0, 8, 0},
        {1, 3, 33},
        {2, 3, 67},
        {1, 8, 12},
        {3, 8, 38},
        {5, 8, 62},
        {7, 8, 88},
        {8, 8, 100},
        {12, 8, 100},
        {1, 200, 0},
        {3, 200, 2},
        {-1, 8, 0},
        {2147483647, 2147483647, 100},
        // The component bar after the last of three components under two headings.
        {4, 3, 100},
    };
    // Both bars follow the same rule; index 2 lies outside them and reads 0.
    for (int index : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << index << ": " << c.pos << "/" << c.max);
            seq->SetProgressPos(index, c.pos);
            seq->SetProgressMax(index, c.max);
            EXPECT_EQ(seq->ProgressPercent(index), c.percent);
        }
    }
    EXPECT_EQ(seq->ProgressPercent(2), 0);
}

// Out-of-range indexes store nothing: bar 0 keeps 1/4 = 25 and bar 1 becomes 2/2 = 100 through the
// one accepted call. The returns expected here are 1 for that accepted call and 2 for each
// rejected one.
TEST_F(SequenceurTest, ProgressSettersStoreNothingOutsideTheTwoBars) {
    seq->SetProgressPos(0, 1);
    seq->SetProgressMax(0, 4);
    seq->SetProgressPos(1, 1);
    seq->SetProgressMax(1, 2);
    EXPECT_EQ(seq->SetProgressPos(1, 2), 1);
    EXPECT_EQ(seq->SetProgressPos(2, 4), 2);
    EXPECT_EQ(seq->SetProgressMax(2, 1), 2);
    EXPECT_EQ(seq->SetProgressPos(-1, 4), 2);
    EXPECT_EQ(seq->SetProgressMax(-1, 1), 2);
    EXPECT_EQ(seq->ProgressPercent(0), 25);
    EXPECT_EQ(seq->ProgressPercent(1), 100);
}

TEST_F(SequenceurTest, InstructionLettersFollowTheNameRules) {
    // In these cases the letter is the first byte. The sub-letter is the second byte when it is a
    // lower-case letter or underscore, and a space when that byte is a digit or absent. The name
    // and operand read back unchanged.
    struct Case {
        const char* name;
        char letter, subLetter;
    } cases[] = {
        {"", ' ', ' '},   {"X", 'X', ' '},   {"Xs", 'X', 's'}, {"Xs_main", 'X', 's'},
        {"D1", 'D', ' '}, {"D9x", 'D', ' '}, {";2", ';', ' '}, {"\xA3", '\xA3', ' '},
        {"Tj", 'T', 'j'}, {"%a", '%', 'a'},  {"B_", 'B', '_'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seq->SetInstruction(c.name, "op");
        EXPECT_EQ(seq->GetInstrLetter(), c.letter);
        EXPECT_EQ(seq->GetInstrSubLetter(), c.subLetter);
        EXPECT_EQ(seq->GetInstrName(), c.name);
        EXPECT_EQ(seq->GetInstrOperand(), "op");
    }
}

// Setting the same type twice posts once; an unlisted type posts Unknown with its number and makes
// IsDeviceTypeKnown false.
TEST_F(SequenceurTest, ANewDeviceTypeIsPostedOnceWithItsNameOrUnknown) {
    lines.clear();
    seq->SetDeviceType(12);
    seq->SetDeviceType(12);
    EXPECT_TRUE(seq->IsDeviceTypeKnown());
    seq->SetDeviceType(99);
    EXPECT_FALSE(seq->IsDeviceTypeKnown());
    EXPECT_EQ(lines, (std::vector<std::string>{"Device : Alpha (12)", "Device : Unknown (99)"}));
    EXPECT_EQ(seq->GetDeviceType(), 99);
}

// Dp= runs on the run thread, yet the choice callback is called on the main thread, and its answer
// becomes the posted device type.
TEST_F(SequenceurTest, AskDeviceTypeShowsTheChoiceOnTheMainThreadDuringARun) {
    bool askedOnMainThread = false;
    seq->OnAskDeviceType = [&] {
        askedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        return uint16_t{13};
    };
    WriteScript("[MAIN]\r\nDp=\r\n");
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_TRUE(askedOnMainThread);
    EXPECT_TRUE(Contains(lines, "Device : Beta (13)"));

    // Without a dialog nothing is chosen: the type stays 0 and nothing is posted.
    seq->OnAskDeviceType = nullptr;
    EXPECT_EQ(Run(), kCompleted);
    // With no callback the type stays 0, and no Unknown line is posted for it.
    EXPECT_FALSE(Contains(lines, "Device : Unknown (0)"));
}

// Bits 5 with 4 cleared leave 1 (5 & ~4), which survives the start together with board revision 3,
// while device ID, link mode and flags are reset. With bit one set, Ft=1 does not end the run as
// in the outcome test, so the next line is shown.
TEST_F(SequenceurTest, RunStateIsClearedAtEachStartExceptStatusBitsAndBoardRevision) {
    seq->SetStatusBits(0x0005);
    seq->ClearStatusBits(0x0004);
    seq->SetBoardRevision(3);
    seq->SetDeviceID("0011223344556677");
    seq->SetLinkMode("g");
    seq->SetDeviceFlags(7);
    WriteScript("[MAIN]\r\nFt=1\r\n;1=Bit one kept\r\n");
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_TRUE(Contains(lines, "Bit one kept"));
    EXPECT_EQ(seq->GetStatusBits(), 1);
    EXPECT_EQ(seq->GetBoardRevision(), 3);
    EXPECT_EQ(seq->DeviceID(), "");
    EXPECT_EQ(seq->GetLinkMode(), "");
    EXPECT_EQ(seq->GetDeviceFlags(), 0);
}

TEST_F(SequenceurTest, SwitchLinkOpensTheProfileOrKeepsTheLinkWithModeG) {
    TComDriverUpdater& driver = seq->ComBuffer().Driver();
    // Right after start-up there was no real switch: "g" gives false and opens nothing.
    seq->ApplyCommSettings();
    seq->SetLinkMode("g");
    // Mode "g" before any real switch answers false and opens nothing, but the link pause is still
    // slept.
    EXPECT_FALSE(seq->SwitchLink(true, false, false));
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_TRUE(sleep.Called(TSequenceur::kLinkPauseMs));

    seq->SetLinkMode("");
    // Text left in the buffer is discarded by a real switch.
    seq->ComBuffer().SetText("stale");
    EXPECT_TRUE(seq->SwitchLink(false, false, false));
    EXPECT_TRUE(driver.IsOpen());
    EXPECT_FALSE(driver.RawMode());
    EXPECT_EQ(seq->ComBuffer().GetText(), "");

    // "g" changes the mode only, and answers the last real switch.
    seq->SetLinkMode("g");
    EXPECT_TRUE(seq->SwitchLink(true, false, false));
    EXPECT_TRUE(driver.RawMode());
    EXPECT_TRUE(driver.IsOpen());
    // Once the link is closed by hand, a "g" switch still answers the last real switch (true) but
    // does not reopen it.
    driver.Close();
    EXPECT_TRUE(seq->SwitchLink(false, false, false));
    EXPECT_FALSE(driver.IsOpen());
}

TEST_F(SequenceurTest, SwitchLinkChoosesModeAndRateByConnection) {
    // Raw mode follows first or third for every type. On serial (type 1) the rate is 19200 with
    // first and second, 115200 with first alone, and 9600 without first. Types 2 and 3 leave the
    // rate alone.
    struct Case {
        uint8_t conType;
        bool first, second, third;
        bool raw;
        uint32_t rate;  // 0: left alone
    } cases[] = {
        {1, true, true, false, true, 19200},   {1, true, true, true, true, 19200},
        {1, true, false, false, true, 115200}, {1, true, false, true, true, 115200},
        {1, false, false, true, true, 9600},   {1, false, true, true, true, 9600},
        {1, false, false, false, false, 9600}, {1, false, true, false, false, 9600},
        {2, true, true, false, true, 0},       {2, false, false, true, true, 0},
        {2, false, false, false, false, 0},    {3, true, true, false, true, 0},
        {3, true, false, false, true, 0},      {3, false, true, true, true, 0},
        {3, false, true, false, false, 0},
    };
    // Type 3 is pointed at this TCP listener and the other types at the UDP peer, so each case has
    // something to open against.
    TcpPeer device;
    TComDriverUpdater& driver = seq->ComBuffer().Driver();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.conType) << c.first << c.second << c.third);
        seq->SetConType(c.conType);
        seq->SetRemotePort(c.conType == 3 ? device.Port() : peer.Port());
        seq->ApplyCommSettings();
        // Rate and mode are preset against the expected values, so each case shows that the switch
        // set them.
        driver.SetBaudRate(1200);
        driver.SetRawMode(!c.raw);
        seq->SwitchLink(c.first, c.second, c.third);
        EXPECT_EQ(driver.RawMode(), c.raw);
        EXPECT_EQ(driver.BaudRate(), c.rate ? c.rate : 1200);
        driver.Close();
    }
}

// Rows are Grp, A, B, C, Other, X, and the two headers are excluded from the count of four.
// ComponentIndex gives the row position, matched case-insensitively, and -1 for headers and
// unknown names.
TEST_F(SequenceurTest, ComponentListMergesGroupsOverSectionsUnderOneHeader) {
    TComponentList list;
    seq->FillComponentList(&list);
    std::vector<std::string> shown;
    for (const auto& entry : list.Items())
        shown.push_back((entry.Header ? "# " : "") + entry.Name);
    EXPECT_EQ(shown, (std::vector<std::string>{"# Grp", "A", "B", "C", "# Other", "X"}));
    EXPECT_EQ(seq->CountComponents(), 4);
    EXPECT_EQ(seq->ComponentIndex("c"), 3);
    EXPECT_EQ(seq->ComponentIndex("GRP"), -1);  // a header has no index
    EXPECT_EQ(seq->ComponentIndex("Z"), -1);

    list.SetChecked(2, true);  // B
    // Listed queries answer in both modes. Checked and unchecked queries answer true only in
    // manual mode. An unknown name is neither checked nor unchecked.
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        seq->SetManualMode(manual);
        EXPECT_TRUE(seq->IsComponentListed("grp"));
        EXPECT_TRUE(seq->IsComponentListed("b"));
        EXPECT_FALSE(seq->IsComponentListed("Z"));
        EXPECT_EQ(seq->IsComponentChecked("b"), manual);
        EXPECT_FALSE(seq->IsComponentChecked("a"));
        EXPECT_EQ(seq->IsComponentUnchecked("a"), manual);
        EXPECT_FALSE(seq->IsComponentUnchecked("b"));
        EXPECT_FALSE(seq->IsComponentChecked("Z"));
        EXPECT_FALSE(seq->IsComponentUnchecked("Z"));
    }
}

// In manual mode the Xs call to an unticked component's section is skipped; in auto mode both
// sections run.
TEST_F(SequenceurTest, ManualModeSkipsTheSectionsOfUncheckedComponents) {
    TComponentList list;
    seq->FillComponentList(&list);
    list.SetChecked(list.IndexOf("B"), true);
    WriteScript("[MAIN]\r\nXs1=A\r\nXs2=B\r\n[A]\r\n;1=In A\r\n[B]\r\n;1=In B\r\n");
    seq->SetManualMode(true);
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_FALSE(Contains(lines, "In A"));
    EXPECT_TRUE(Contains(lines, "In B"));

    seq->SetManualMode(false);
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_TRUE(Contains(lines, "In A"));
    EXPECT_TRUE(Contains(lines, "In B"));
}

// Exercises the list model on its own, where ToggleGroup acts only on a header with rows: partly
// ticked rows become all ticked, and all ticked rows become all unticked.
TEST_F(SequenceurTest, ComponentListModelTogglesGroupsAndSkipsHeaders) {
    TComponentList list;
    list.Add("G1", true);
    list.Add("a", false);
    list.Add("b", false);
    list.Add("G2", true);
    list.Add("G3", true);
    list.Add("c", false);
    list.SetChecked(0, true);  // a header carries no mark
    EXPECT_FALSE(list.Item(0).Checked);
    list.SetChecked(1, true);
    list.ToggleGroup(0);  // partly ticked: all ticked
    EXPECT_TRUE(list.Item(1).Checked && list.Item(2).Checked);
    list.ToggleGroup(0);  // all ticked: all unticked
    EXPECT_FALSE(list.Item(1).Checked || list.Item(2).Checked);
    list.ToggleGroup(3);  // no rows: nothing
    list.ToggleGroup(1);  // not a header: nothing
    EXPECT_FALSE(list.Item(1).Checked || list.Item(5).Checked);
    // SetAllChecked ticks every component row and leaves headers unticked, so the tick count
    // equals ComponentCount.
    list.SetAllChecked(true);
    int checked = 0;
    for (const auto& entry : list.Items()) {
        EXPECT_EQ(entry.Checked, !entry.Header);
        checked += entry.Checked;
    }
    EXPECT_EQ(checked, list.ComponentCount());
    EXPECT_EQ(list.ComponentCount(), 3);
}

TEST_F(SequenceurTest, TerminationServesAHandOffThatIsPendingWhileTheMainThreadWaits) {
    // The probe tells the test it is about to post, waits for the go and posts.
    TEvent aboutToPost, go;
    ProbeManager manager;
    manager.OnLine = [&](TGestProgHost& host) {
        aboutToPost.Set();
        go.Wait(kRunBoundMs);
        host.PostStatusLine("From the run thread");
    };
    seq->AddManager(&manager);
    WriteScript("[MAIN]\r\nY=1\r\n");
    ASSERT_TRUE(seq->RequestStart());
    ASSERT_TRUE(WaitUntil([&] { return aboutToPost.IsSet(); }, kRunBoundMs));
    // From here the main thread serves nothing until it waits for the run thread, which is
    // about to hand a status line over.
    go.Set();
    // The expectations show that WaitFor, while waiting for the run thread to end, still delivers
    // the pending line on the main thread.
    seq->Terminate();
    EXPECT_TRUE(seq->WaitFor(kRunBoundMs));
    EXPECT_TRUE(seq->Finished());
    EXPECT_TRUE(Contains(lines, "From the run thread"));
    EXPECT_FALSE(offMainThread);
    // Destroys the sequencer while the stack manager it was given still exists.
    seq.reset();
}

// Destroying the sequencer writes its current settings to Updater.ini.
TEST_F(SequenceurTest, DestructionWritesTheSettingsOrReportsWhyItCannot) {
    seq->SetRemotePort(4321);
    seq.reset();
    EXPECT_NE(ReadTextFile(dirs.Install() + "/Updater.ini").find("RemotePort=4321"),
              std::string::npos);

    Make();
    std::vector<std::string> shown;
    seq->OnShowMessage = [&](const std::string& text) { shown.push_back(text); };
    std::filesystem::remove(dirs.Install() + "/Updater.ini");
    // A directory now occupies the settings path, so the write at destruction cannot succeed and
    // exactly one non-empty message must reach OnShowMessage.
    std::filesystem::create_directories(dirs.Install() + "/Updater.ini/blocked");
    seq.reset();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].empty());
}

// Loading gives every manager one map. MAP_BOOTEXT_START's $-prefixed hex value lands in slot 11,
// and the other slots keep the kDefaultRamMap values. Each manager also gets the host and buffer
// pointers.
TEST_F(SequenceurTest, LoadingGivesTheRamMapToEveryManagerOrLeavesTheReason) {
    WriteTextFile(dirs.Install() + "/RamMapping.ini", "[INFO]\r\nMAP_BOOTEXT_START=$1234\r\n");
    Make();
    ASSERT_FALSE(seq->ManagerList().empty());
    for (TGestProg* manager : seq->ManagerList()) {
        EXPECT_EQ(manager->MemoryMap[11], 0x1234u);
        EXPECT_EQ(manager->MemoryMap[0], kDefaultRamMap[0]);
        EXPECT_EQ(manager->Host, seq.get());
        EXPECT_EQ(manager->ComBuffer, &seq->ComBuffer());
    }

    // Destroying now writes this sequencer's settings, so the text read next is the baseline that
    // failed loads must leave alone.
    seq.reset();
    const std::string settings = ReadTextFile(dirs.Install() + "/Updater.ini");
    struct Case {
        const char* remove;
        const char* reason;
    } cases[] = {
        {"Dev.lst", "Incorrect device list file."},
        {"Product.ini", "Invalid installation.\r\nPlease reinstall the software and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remove);
        // Each removal accumulates: Dev.lst first, then Product.ini as well, and each failed load
        // leaves its own reason as the final message.
        std::filesystem::remove(dirs.Install() + "/" + c.remove);
        {
            TSequenceur::TOptions options;
            options.Sleep = [this](uint32_t ms) { sleep(ms); };
            TSequenceur fresh(options);
            fresh.Installation().InstallDir = dirs.Install();
            EXPECT_FALSE(fresh.LoadInstallation());
            EXPECT_EQ(fresh.TakeFinalMessage(), c.reason);
        }
        // Settings that were never read do not replace the user's file.
        EXPECT_EQ(ReadTextFile(dirs.Install() + "/Updater.ini"), settings);
    }
}

TEST_F(SequenceurTest, ComponentBarCountsComponentsAndMovesWhenAComponentSectionEnds) {
    TComponentList list;
    seq->FillComponentList(&list);
    std::vector<int> percents;
    ProbeManager probe;
    // Runs before each Xs call and records bar 1 then. Expected: 0 at start, 25 after X (1 of 4),
    // still 25 after Grp, a header, then 50 after A.
    probe.OnLine = [&](TGestProgHost&) { percents.push_back(seq->ProgressPercent(1)); };
    seq->AddManager(&probe);
    // Four components (A, B, C, X under the headers Grp and Other): the bar shows how many of
    // them are done, whatever their rows. A section named after a header is no component.
    WriteScript(
        "[MAIN]\r\nY1=\r\nXs1=X\r\nY2=\r\nXs2=Grp\r\nY3=\r\nXs3=A\r\nY4=\r\n"
        "[X]\r\n;1=In X\r\n[A]\r\n;1=In A\r\n[Grp]\r\n;1=In Grp\r\n");
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_EQ(percents, (std::vector<int>{0, 25, 25, 50}));
    EXPECT_EQ(seq->ProgressPercent(1), 0);  // positions are zeroed when the run ends
}

// Debug mode posts each executed line as written, in addition to what the line itself shows.
TEST_F(SequenceurTest, DebugLinesAppearOnlyInDebugMode) {
    WriteScript("[MAIN]\r\n;1=Hello\r\n");
    Run();
    EXPECT_FALSE(Contains(lines, ";1=Hello"));
    seq->SetDebugMode(true);
    Run();
    EXPECT_TRUE(Contains(lines, ";1=Hello"));
    EXPECT_TRUE(Contains(lines, "Hello"));
}

TEST_F(SequenceurTest, SyncRetryReachesItsCallbackWithTheSequencerAsSender) {
    seq->SyncRetry();  // nothing assigned: nothing happens
    TSequenceur* sender = nullptr;
    seq->OnSyncRetry = [&](TSequenceur& s) {
        sender = &s;
        s.RequestStop();
    };
    seq->SyncRetry();
    EXPECT_EQ(sender, seq.get());
    // RequestStop, called from inside the callback, sets StopRequest.
    EXPECT_TRUE(seq->StopRequest.IsSet());
}

// The list holds exactly six managers in this order, with the script executor last.
TEST_F(SequenceurTest, StepsTheProgrammingManagersBeforeTheExecutorAndForwardsSyncRetries) {
    const std::vector<TGestProg*>& list = seq->ManagerList();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_NE(dynamic_cast<TGestSync*>(list[0]), nullptr);
    EXPECT_NE(dynamic_cast<TGestProgBootExt*>(list[1]), nullptr);
    EXPECT_NE(dynamic_cast<TGestProgBootMini*>(list[2]), nullptr);
    EXPECT_NE(dynamic_cast<TGestProgHEX*>(list[3]), nullptr);
    EXPECT_NE(dynamic_cast<TGestProgJTAG*>(list[4]), nullptr);
    EXPECT_NE(dynamic_cast<TGestInstCourante*>(list[5]), nullptr);

    auto* sync = dynamic_cast<TGestSync*>(list[0]);
    // The sync manager's retry callback is set by the sequencer itself and reaches OnSyncRetry
    // only when that is assigned.
    ASSERT_TRUE(sync->OnRetry);
    sync->OnRetry(*sync);  // nothing assigned by the window: nothing happens
    int retries = 0;
    seq->OnSyncRetry = [&](TSequenceur& sender) {
        EXPECT_EQ(&sender, seq.get());
        ++retries;
    };
    sync->OnRetry(*sync);
    EXPECT_EQ(retries, 1);
}

TEST_F(SequenceurTest, CorrectedSettingsArePostedWhenTheInstallationIsLoaded) {
    seq.reset();  // it would write its settings over the file at the end
    // Loading these settings posts the corruption notice and falls back to port COM1.
    WriteTextFile(dirs.Install() + "/Updater.ini", "[Config]\r\nCOMPort=com3\r\nConType=1\r\n");
    Make();
    EXPECT_TRUE(Contains(lines, "Corrupt configuration detected. Using default settings."));
    EXPECT_EQ(seq->COMPort(), "COM1");
}

// A link the run opened is closed when the run ends, whether it completed or was stopped; the mode
// and rate set during the run stay on the driver.
TEST_F(SequenceurTest, ALinkOpenedDuringARunIsClosedWhenTheRunEnds) {
    TComDriverUpdater& driver = seq->ComBuffer().Driver();
    bool opened = false;
    ProbeManager probe;
    probe.OnLine = [&](TGestProgHost& host) {
        opened = host.SwitchLink(true, false, false);
        host.SetBaudRate(19200);
    };
    seq->AddManager(&probe);
    WriteScript("[MAIN]\r\nY=\r\n");
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(seq->LinkOpenResult());
    EXPECT_TRUE(driver.RawMode());
    EXPECT_EQ(driver.BaudRate(), 19200u);
    EXPECT_FALSE(driver.IsOpen());

    // The same for a stopped run.
    WriteScript("[MAIN]\r\nY=\r\nDd=\r\n");
    probe.OnLine = [&](TGestProgHost& host) {
        host.SwitchLink(false, false, false);
        host.PostStatusLine("Open");
    };
    ASSERT_TRUE(seq->RequestStart());
    ASSERT_TRUE(WaitUntil([this] { return Contains(lines, "Open"); }, kRunBoundMs));
    EXPECT_TRUE(driver.IsOpen());
    seq->RequestStop();
    ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
    EXPECT_EQ(seq->TakeFinalMessage(), kAborted);
    EXPECT_FALSE(driver.IsOpen());
}

// An exception thrown inside a step becomes the run's error: its text is the final message and a
// posted line, and the exit code is 1. The run thread lives on to run the next script.
TEST_F(SequenceurTest, AFaultInsideAStepFailsTheRunAndTheThreadGoesOn) {
    ProbeManager probe;
    probe.OnLine = [](TGestProgHost&) { throw std::runtime_error("Step fault"); };
    seq->AddManager(&probe);
    WriteScript("[MAIN]\r\nY=\r\n;1=After\r\n");
    EXPECT_EQ(Run(), "Step fault");
    EXPECT_TRUE(seq->RunFailed());
    EXPECT_FALSE(seq->InstrOK());
    EXPECT_EQ(seq->ExitCode(), 1);
    EXPECT_TRUE(Contains(lines, "Step fault"));
    EXPECT_FALSE(Contains(lines, "After"));

    probe.OnLine = nullptr;
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_TRUE(Contains(lines, "After"));
}

// Covers the reply timeout: ReplyTimeout in seconds, 60 s by default; 0 disables it, and
// interactive runs wait for the user. The clock is moved forward instead of waiting for real.
TEST_F(SequenceurTest, AnUnattendedRunFailsWhenTheDeviceSendsNothingForTheReplyTimeout) {
    ProbeManager probe;
    probe.OnLine = [](TGestProgHost& host) { host.SwitchLink(true, false, false); };
    seq->AddManager(&probe);
    WriteScript("[MAIN]\r\nY=\r\nV=\r\n;1=Never\r\n");
    const std::string settings = ReadTextFile(dirs.Install() + "/Updater.ini");
    // The sequencer's local port is where the peer must send for the sequencer to receive.
    const auto device = [this] { return static_cast<uint16_t>(seq->LocalPort()); };
    // Waits for the verify command to reach the device, then lets the run thread cycle.
    const auto started = [&] {
        EXPECT_TRUE(seq->RequestStart());
        EXPECT_TRUE(WaitUntil([this] { return peer.HasDatagram(); }, kRunBoundMs));
        EXPECT_EQ(peer.Receive(), ":0000001EE2\r");
    };
    // Moves the sequencer's clock by ms, gives the run thread 100 ms of real time to notice, and
    // reports whether the run is still going.
    const auto stillWaitingAfter = [&](uint32_t ms) {
        clockAhead += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return seq->IsRunning();
    };

    struct Case {
        const char* what;
        const char* replyTimeout;  // nullptr: not in the file
        bool unattended;
        uint32_t failsAfterMs;  // 0: waits for ever
    } cases[] = {
        {"default, unattended", nullptr, true, 60000},
        {"set, unattended", "5", true, 5000},
        {"zero waits for ever", "0", true, 0},
        {"interactive runs wait for the user", "5", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Settings are rewritten and reloaded on the same sequencer, with ReplyTimeout appended
        // only when the case gives one.
        WriteTextFile(
            dirs.Install() + "/Updater.ini",
            settings +
                (c.replyTimeout ? std::string("ReplyTimeout=") + c.replyTimeout + "\r\n" : ""));
        ASSERT_TRUE(seq->LoadInstallation());
        seq->SetUnattended(c.unattended);
        started();
        if (c.failsAfterMs == 0) {
            // Even a full day ahead leaves the run waiting, so the test ends it with a stop.
            EXPECT_TRUE(stillWaitingAfter(24 * 3600 * 1000u));
            seq->RequestStop();
            ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
            EXPECT_EQ(seq->TakeFinalMessage(), kAborted);
            continue;
        }
        // Progress from the device (its flash erase, say) restarts the count.
        EXPECT_TRUE(stillWaitingAfter(c.failsAfterMs - 1000));
        // Arrivals tells when the record has been received, so the clock is moved only after the
        // count has restarted.
        const uint64_t arrivals = seq->ComBuffer().Arrivals();
        peer.SendTo(device(), ":020000240003D7\r");
        ASSERT_TRUE(WaitUntil([&] { return seq->ComBuffer().Arrivals() > arrivals; }, kRunBoundMs));
        EXPECT_TRUE(stillWaitingAfter(c.failsAfterMs - 1000));
        clockAhead += 1000;
        ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
        // For 5 s, 4000 ms ahead keeps it running, the record restarts the count, another 4000 ms
        // still keeps it running, and 1000 more reaches 5000 since the record and fails the run.
        const int seconds = static_cast<int>(c.failsAfterMs / 1000);
        EXPECT_EQ(seq->TakeFinalMessage(),
                  "No reply from the device for " + std::to_string(seconds) +
                      " s (V=) on UDP 127.0.0.1:" + std::to_string(peer.Port()) + ".");
        EXPECT_TRUE(seq->RunFailed());
        EXPECT_EQ(seq->ExitCode(), 1);
        EXPECT_FALSE(Contains(lines, "Never"));
    }
}

// FailRunNow, called from inside a step, ends the run with that text as an error, not as a user
// abort, and the exit code is 1.
TEST_F(SequenceurTest, FailRunNowEndsTheRunWithAnErrorAtTheNextCycle) {
    ProbeManager probe;
    probe.OnLine = [this](TGestProgHost&) {
        seq->FailRunNow("The device does not answer on COM7.");
    };
    seq->AddManager(&probe);
    WriteScript("[MAIN]\r\nY=\r\n;1=Never\r\n");
    EXPECT_EQ(Run(), "The device does not answer on COM7.");
    EXPECT_TRUE(seq->RunFailed());
    EXPECT_FALSE(seq->AbortedByUser());
    EXPECT_EQ(seq->ExitCode(), 1);
    EXPECT_FALSE(Contains(lines, "Never"));
    // Nothing of it is left for the next run.
    WriteScript("[MAIN]\r\n;1=Fine\r\n");
    probe.OnLine = nullptr;
    EXPECT_EQ(Run(), kCompleted);
}

// Serial links are named by port; UDP and TCP links by protocol, address and remote port.
TEST_F(SequenceurTest, TheLinkIsNamedAsATechnicianNamesIt) {
    seq->SetCOMPort("COM3");
    EXPECT_EQ(seq->LinkName(), "COM3");
    seq->SetConType(ctUDP);
    seq->SetRemoteIP("127.0.0.1");
    seq->SetRemotePort(10500);
    EXPECT_EQ(seq->LinkName(), "UDP 127.0.0.1:10500");
    seq->SetConType(ctTCP);
    EXPECT_EQ(seq->LinkName(), "TCP 127.0.0.1:10500");
}

// A false result inside a device script ends the run with no final message but records the file
// relative to the installation, the section and the line; the next run clears it.
TEST_F(SequenceurTest, ARunEndingOnAFalseResultTellsWhere) {
    std::filesystem::create_directories(dirs.Install() + "/Dev12");
    WriteScript("[MAIN]\r\n;1=In device script\r\nXs=CHECK\r\n[CHECK]\r\nFt=1\r\n",
                "Dev12/script.ini");
    WriteScript("[MAIN]\r\nY=\r\nXd=\r\n");
    ProbeManager probe;
    // Device type 12 makes Xd= look in folder Dev12 for its script.
    probe.OnLine = [](TGestProgHost& host) { host.SetDeviceType(12); };
    seq->AddManager(&probe);
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(seq->FalseResultEnd(), "Dev12/script.ini, section [CHECK], line Ft=1");
    WriteScript("[MAIN]\r\n;1=Fine\r\n");
    EXPECT_EQ(Run(), kCompleted);
    EXPECT_EQ(seq->FalseResultEnd(), "");
}

// Full loopback exchange: V= sends a record to the UDP peer, and a reply sent back to the
// sequencer's local port lets the run complete, after which the link is closed.
TEST_F(SequenceurTest, ARunExchangesRecordsWithTheDeviceOverLoopbackUdp) {
    // The probe opens the link in raw mode, as the synchronisation does before the records.
    ProbeManager probe;
    probe.OnLine = [](TGestProgHost& host) { host.SwitchLink(true, false, false); };
    seq->AddManager(&probe);
    WriteScript("[MAIN]\r\nY=\r\nV=\r\n;1=Acknowledged\r\n");
    ASSERT_TRUE(seq->RequestStart());
    ASSERT_TRUE(WaitUntil([this] { return peer.HasDatagram(); }, kRunBoundMs));
    EXPECT_EQ(peer.Receive(), ":0000001EE2\r");
    peer.SendTo(static_cast<uint16_t>(seq->LocalPort()), ".1\r");
    ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
    EXPECT_EQ(seq->TakeFinalMessage(), kCompleted);
    EXPECT_TRUE(Contains(lines, "Acknowledged"));
    EXPECT_FALSE(seq->ComBuffer().Driver().IsOpen());
}
