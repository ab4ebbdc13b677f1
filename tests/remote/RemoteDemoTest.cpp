// The real program, in silent remote mode on a copy of the demo installation, driven by the
// real updater-remote against the virtual device on 127.0.0.1, as a production line runs it:
// headless, each station with its own remote index, installation and device.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RemoteProcess.h"
#include "RemoteTestSupport.h"
#include "app/DemoStation.h"
#include "control/RemoteEvent.h"
#include "remote/MailSlot.h"

namespace {

const char kWelcome[] = "Click on button START to begin program operation";
const char kVp12[] = "Device : Video processor VP-12 (12)";
const char kVp14[] = "Device : Video processor VP-14 (14)";
// The demo's device answers this many commands, then nothing: the run waits for it (after the
// device type, before the device ID) until someone stops it.
const std::vector<std::string> kSilentDevice = {"--silent-after", "40"};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Index(int index) {
    return "-r=" + std::to_string(index);
}

// The program started by the test with its output in files, ready once its control slot is
// there and its welcome line has gone out.
class Updater : public ProgramProcess {
  public:
    Updater(const DemoStation& station, const SlotFolder& slots, int index,
            const std::string& cwd) {
        started_ = Start(station.Program(), {"-s", Index(index)}, cwd);
        const std::string slot = slots / ("UpdaterControl" + std::to_string(index));
        ready_ = started_ && WaitForOutput(kWelcome) &&
                 WaitFor([&] { return TMailSlot::IsListening(slot); });
    }
    bool Ready() const { return ready_; }
    // The status lines it printed, after its welcome line.
    std::vector<std::string> RunLines() const {
        std::vector<std::string> lines = CompleteLines(Stdout());
        if (!lines.empty() && lines.front() == kWelcome)
            lines.erase(lines.begin());
        return lines;
    }

  private:
    bool started_ = false;
    bool ready_ = false;
};

}  // namespace

class RemoteDemoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Headless and without debug lines, as on a production line; the processes started
        // here take this environment, and the program writes its trace files into this folder.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            ::unsetenv(name);
        ::setenv("UPDATER_REGISTRY", (io / "no-registry.reg").c_str(), 1);
        std::filesystem::create_directories(io / "devicemap");
        ::setenv("UPDATER_DEVICEMAP", (io / "devicemap").c_str(), 1);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(cwd.path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    SlotFolder slots;
    TempDir io, cwd;
    std::filesystem::path previous;
};

TEST_F(RemoteDemoTest, RunFollowsTheWholeDemoUpdateLineByLineOfAProgramStartedBeforeIt) {
    DemoStation station;
    ASSERT_TRUE(station.Ready()) << station.DeviceError();
    Updater program(station, slots, 31, cwd.path());
    ASSERT_TRUE(program.Ready()) << program.Output();
    // A controller that was killed leaves its slot behind; the one started after it still
    // hears the program, which addresses the slot anew at every write.
    Process killed(RemoteBinary(), {Index(31), "watch"});
    ASSERT_TRUE(WaitFor([&] { return TMailSlot::IsListening(slots / "UpdaterStatus31"); }));
    killed.Kill(SIGKILL);
    EXPECT_EQ(killed.Wait(), -1);

    Remote run({Index(31), "run"});
    EXPECT_EQ(run.Wait(), kStatusCompleted) << run.Err() << program.Output();
    Remote quit({Index(31), "quit"});
    EXPECT_EQ(quit.Wait(), kStatusCompleted) << quit.Err();
    EXPECT_EQ(program.Wait(), 0) << program.Output();

    // Every status line of the run, in the order the program printed it.
    const std::vector<std::string> lines = program.RunLines();
    ASSERT_GE(lines.size(), 3u) << program.Output();
    EXPECT_EQ(lines[1], kVp12);
    EXPECT_EQ(lines.back(), "Program operation completed");
    EXPECT_EQ(run.StatusLines(), lines);
    const std::vector<std::string> trace = run.Trace();
    EXPECT_EQ(trace.front(), "pressed start");
    EXPECT_EQ(std::vector<std::string>(trace.end() - 3, trace.end()),
              (std::vector<std::string>{"end", "message Program operation completed",
                                        "result completed"}));
    // The bars: empty before the run, the transfer full on the way, both empty after it.
    for (const char* bar : {"transfer", "components"}) {
        SCOPED_TRACE(bar);
        const std::vector<int> percents = run.Percents(bar);
        ASSERT_GE(percents.size(), 2u);
        EXPECT_EQ(percents.front(), 0);
        EXPECT_EQ(percents.back(), 0);
        EXPECT_GT(*std::max_element(percents.begin(), percents.end()), 0);
    }
    const std::vector<int> transfer = run.Percents("transfer");
    EXPECT_EQ(*std::max_element(transfer.begin(), transfer.end()), 100);
}

TEST_F(RemoteDemoTest, StartPressedAgainStopsARunWaitingForASilentDevice) {
    DemoStation station(kSilentDevice);
    ASSERT_TRUE(station.Ready()) << station.DeviceError();
    Updater program(station, slots, 32, cwd.path());
    ASSERT_TRUE(program.Ready()) << program.Output();
    Remote run({Index(32), "run"});
    ASSERT_TRUE(WaitFor([&] { return run.Printed(kVp12); })) << run.Out() << run.Err();

    Remote start({Index(32), "start"});
    EXPECT_EQ(start.Wait(), kStatusCompleted) << start.Err();
    EXPECT_EQ(run.Wait(), kStatusStopped) << run.Err();
    const std::vector<std::string> trace = run.Trace();
    EXPECT_EQ(
        std::vector<std::string>(trace.end() - 3, trace.end()),
        (std::vector<std::string>{"status Process aborted by user.", "end", "result stopped"}));
    EXPECT_EQ(run.StatusLines(), program.RunLines());

    // Still there for the next run; Quit closes it, and a stopped run leaves the code 0.
    Remote quit({Index(32), "quit"});
    EXPECT_EQ(quit.Wait(), kStatusCompleted);
    EXPECT_EQ(program.Wait(), 0) << program.Output();
}

TEST_F(RemoteDemoTest, QuitClosesTheProgramInTheMiddleOfARunWhichItsFollowerSeesStopped) {
    DemoStation station(kSilentDevice);
    ASSERT_TRUE(station.Ready()) << station.DeviceError();
    Updater program(station, slots, 37, cwd.path());
    ASSERT_TRUE(program.Ready()) << program.Output();
    Remote run({Index(37), "run"});
    ASSERT_TRUE(WaitFor([&] { return run.Printed(kVp12); })) << run.Out() << run.Err();

    Remote quit({Index(37), "quit"});
    EXPECT_EQ(quit.Wait(), kStatusCompleted) << quit.Err();
    EXPECT_EQ(program.Wait(), 0) << program.Output();
    // The program takes its run through its end as it closes, so the follower hears it.
    EXPECT_EQ(run.Wait(), kStatusStopped) << run.Err();
    const std::vector<std::string> trace = run.Trace();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(trace.end() - 3, trace.end()),
        (std::vector<std::string>{"status Process aborted by user.", "end", "result stopped"}));
}

TEST_F(RemoteDemoTest, IdleTimeoutStopsARunWaitingForASilentDeviceAndReportsItStalled) {
    DemoStation station(kSilentDevice);
    ASSERT_TRUE(station.Ready()) << station.DeviceError();
    Remote launch(
        {Index(33), "--idle-timeout", "1", "launch", "--", station.Program(), "-s", "-x"});
    EXPECT_EQ(launch.Wait(), kStatusStalled) << launch.Err();
    const std::vector<std::string> trace = launch.Trace();
    ASSERT_GE(trace.size(), 6u);
    EXPECT_TRUE(std::find(trace.begin(), trace.end(), "status " + std::string(kVp12)) !=
                trace.end());
    // The program ends by itself after the stopped run (-x), with the code of a stopped run,
    // and the stop stays the idle time-out's.
    EXPECT_EQ(
        std::vector<std::string>(trace.end() - 6, trace.end()),
        (std::vector<std::string>{"stalled", "pressed start", "status Process aborted by user.",
                                  "end", "exit 5", "result stalled"}));
}

TEST_F(RemoteDemoTest, AControllerStoppedForSecondsMidRunStillGetsEveryLineTheEndAndTheFinalText) {
    DemoStation station;
    ASSERT_TRUE(station.Ready()) << station.DeviceError();
    // The program's own status lines, to compare with what reached the controller: a wrapper
    // keeps its standard output (launch puts -r=N right after the program's name).
    const std::string wrapper = io / "updater.sh";
    const std::string printed = io / "printed.txt";
    WriteTextFile(wrapper,
                  "#!/bin/sh\nexec '" + station.Program() + "' \"$@\" > '" + printed + "'\n");
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    Remote launch({Index(38), "launch", "--", wrapper, "-s", "-x"});
    // The last line before the image transfers: the rest of the run, its end and the final
    // text all come while the controller is stopped.
    ASSERT_TRUE(WaitFor([&] { return launch.Printed("Device type 12"); }))
        << launch.Out() << launch.Err();

    // Stopped as a terminal on hold or a debugger would stop it, for 3 s and at least until
    // the program has ended its run; the program goes on meanwhile.
    const auto resume = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    launch.Kill(SIGSTOP);
    EXPECT_TRUE(WaitFor([&] { return Has(ReadTextFile(printed), "Program operation completed"); }));
    std::this_thread::sleep_until(resume);
    launch.Kill(SIGCONT);

    EXPECT_EQ(launch.Wait(), kStatusCompleted) << launch.Err();
    const std::vector<std::string> lines = CompleteLines(ReadTextFile(printed));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "Program operation completed");
    EXPECT_EQ(launch.StatusLines(), lines);
    const std::vector<std::string> trace = launch.Trace();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(trace.end() - 4, trace.end()),
              (std::vector<std::string>{"end", "message Program operation completed", "exit 0",
                                        "result completed"}));
}

TEST_F(RemoteDemoTest, CtrlCOnLaunchInATerminalStopsTheRunInOrderEveryTime) {
    // Ten Ctrl-C, then Ctrl-\, each in the middle of a run that waits for a silent device.
    std::vector<std::pair<char, int>> keys(10, {'\x03', SIGINT});
    keys.push_back({'\x1c', SIGQUIT});
    int round = 0;
    for (const auto& [key, signal] : keys) {
        SCOPED_TRACE(++round);
        DemoStation station(kSilentDevice);
        ASSERT_TRUE(station.Ready()) << station.DeviceError();
        // The settings come from a file of their own: the installation's Updater.ini is there
        // again only if the program wrote it at its end, as a program stopped in order does.
        const std::string settings = io / "station.ini";
        std::filesystem::rename(station / "Updater.ini", settings);
        TerminalRemote launch(
            {Index(70), "launch", "--", station.Program(), "-s", "-x", "-c=" + settings});
        ASSERT_TRUE(launch.Started());
        ASSERT_TRUE(WaitFor([&] { return Has(launch.Out(), kVp12); }))
            << launch.Out() << launch.Err();
        ASSERT_TRUE(launch.Type(key));

        EXPECT_EQ(launch.Wait(), kStatusSignalBase + signal) << launch.Out() << launch.Err();
        // The run was stopped in order and said so, the program ended by itself with the code
        // of a stopped run (not killed by a second signal), and wrote its settings on the way.
        std::vector<std::string> trace;
        for (const QJsonObject& e : launch.Events()) {
            const std::string kind = e[QStringLiteral("event")].toString().toStdString();
            if (kind == "status")
                trace.push_back(e[QStringLiteral("text")].toString().toStdString());
            else if (kind == "exit" && e.contains(QStringLiteral("code")))
                trace.push_back("exit " + std::to_string(e[QStringLiteral("code")].toInt()));
            else if (kind == "exit")
                trace.push_back("killed");
            else if (kind == "end" || kind == "result")
                trace.push_back(kind +
                                (kind == "result"
                                     ? " " + e[QStringLiteral("outcome")].toString().toStdString()
                                     : ""));
        }
        ASSERT_GE(trace.size(), 4u) << launch.Out();
        EXPECT_EQ(std::vector<std::string>(trace.end() - 4, trace.end()),
                  (std::vector<std::string>{"Process aborted by user.", "end", "exit 5",
                                            "result interrupted"}));
        EXPECT_TRUE(std::filesystem::exists(station / "Updater.ini"));
    }
}

TEST_F(RemoteDemoTest, UpdatersSideBySideWithTheirOwnIndexAndDeviceNeverHearEachOther) {
    DemoStation twelve, fourteen({"--type", "14"});
    ASSERT_TRUE(twelve.Ready() && fourteen.Ready())
        << twelve.DeviceError() << fourteen.DeviceError();
    Remote first({Index(34), "launch", "--", twelve.Program(), "-s", "-x"});
    Remote second({Index(35), "launch", "--", fourteen.Program(), "-s", "-x"});
    EXPECT_EQ(first.Wait(), kStatusCompleted) << first.Err() << twelve.DeviceLog();
    EXPECT_EQ(second.Wait(), kStatusCompleted) << second.Err() << fourteen.DeviceLog();
    struct Side {
        const Remote& remote;
        const char* own;
        const char* other;
    } sides[] = {{first, kVp12, kVp14}, {second, kVp14, kVp12}};
    for (const Side& side : sides) {
        SCOPED_TRACE(side.own);
        EXPECT_TRUE(side.remote.Printed(side.own)) << side.remote.Out();
        EXPECT_FALSE(side.remote.Printed(side.other)) << side.remote.Out();
        const std::vector<std::string> trace = side.remote.Trace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "end"), 1);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "status Program operation completed"), 1);
        EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
                  (std::vector<std::string>{"exit 0", "result completed"}));
    }
}

TEST_F(RemoteDemoTest, LaunchEndsWithTheProgramsExitCodeOrWhenItIs0WithWhatTheRecordsShow) {
    struct Case {
        const char* what;
        std::vector<std::string> device;
        std::vector<std::string> args;
        bool removeProduct;
        bool stopRun;
        int exit;
        int status;
    } cases[] = {
        {"installation not loadable", {}, {"-s", "-x"}, true, false, 2, 2},
        {"bad command line", {}, {"-s", "-x", "missing.ini"}, false, false, 3, 3},
        // Without -x: launch presses Start, and Quit after the run.
        {"failed run", {"--refuse-commands"}, {"-s"}, false, false, 1, kStatusFailed},
        {"run stopped by someone else",
         kSilentDevice,
         {"-s", "-x"},
         false,
         true,
         5,
         kStatusStopped},
    };
    int index = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoStation station(c.device);
        ASSERT_TRUE(station.Ready()) << station.DeviceError();
        if (c.removeProduct)
            std::remove((station / "Product.ini").c_str());
        ++index;
        Remote launch(std::vector<std::string>{Index(index), "launch", "--", station.Program()} +
                      c.args);
        if (c.stopRun) {
            ASSERT_TRUE(WaitFor([&] { return launch.Printed(kVp12); })) << launch.Out();
            Remote start({Index(index), "start"});
            EXPECT_EQ(start.Wait(), kStatusCompleted);
        }
        EXPECT_EQ(launch.Wait(), c.status) << launch.Out() << launch.Err();
        const std::vector<std::string> trace = launch.Trace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace.end()[-2], "exit " + std::to_string(c.exit));
    }
}

TEST_F(RemoteDemoTest, ASecondUpdaterWithTheSameIndexEndsWithCode4AndLeavesTheFirstAlone) {
    DemoStation station;
    ASSERT_TRUE(station.Ready()) << station.DeviceError();
    Updater first(station, slots, 36, cwd.path());
    ASSERT_TRUE(first.Ready()) << first.Output();

    ProgramProcess second;
    EXPECT_EQ(second.Run(station.Program(), {"-s", Index(36)}, cwd.path()), 4);
    EXPECT_TRUE(Has(second.Stderr(), "held by a running process")) << second.Output();

    // Launched, the second one ends the same way; the controller neither presses the first
    // one's buttons nor reports its records as the launched program's.
    for (const char* autoStart : {"", "-x"}) {
        SCOPED_TRACE(autoStart);
        std::vector<std::string> program = {station.Program(), "-s"};
        if (*autoStart)
            program.push_back(autoStart);
        Remote launch(std::vector<std::string>{Index(36), "launch", "--"} + program);
        EXPECT_EQ(launch.Wait(), 4) << launch.Out() << launch.Err();
        EXPECT_TRUE(Has(launch.Err(), "held by a running process")) << launch.Err();
        EXPECT_EQ(launch.Trace(),
                  (std::vector<std::string>{"launched", "exit 4", "result program-error"}));
    }
    EXPECT_EQ(first.RunLines(), std::vector<std::string>{});

    Remote quit({Index(36), "quit"});
    EXPECT_EQ(quit.Wait(), kStatusCompleted);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
}
