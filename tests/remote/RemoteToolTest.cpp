// updater-remote as a built binary against updater-peer, the program's side of the channel on
// the real TUpdaterControl: whole runs, stopping, quitting, stalls, launching, and several
// updaters side by side.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RemoteProcess.h"
#include "RemoteTestSupport.h"
#include "control/RemoteEvent.h"
#include "remote/MailSlot.h"

namespace {

// updater-peer with index, ready once its control slot is there and it has sent its welcome
// line (which a controller started later does not hear).
class Peer {
  public:
    // Waits until the control slot UpdaterControl<index> listens and the log begins with
    // "ready\n", or until the peer has ended, so a peer that dies at start does not hold the test
    // for the whole kEndBoundMs; only when neither happens in time does the expectation fail,
    // showing the peer's standard error.
    Peer(const SlotFolder& slots, int index, const std::vector<std::string>& args)
        : process_(UPDATER_PEER_BINARY, Args(index, args, logs_)) {
        const std::string slot = slots / ("UpdaterControl" + std::to_string(index));
        EXPECT_TRUE(WaitFor([&] {
            return (TMailSlot::IsListening(slot) && Log().find("ready\n") == 0) || !Running();
        })) << process_.Err();
    }
    int Wait() { return process_.Wait(); }
    bool Running() { return process_.Running(); }
    void Kill(int signal) { process_.Kill(signal); }
    std::string Log() const { return ReadTextFile(logs_ / "log"); }
    // Matches the line followed by its "\n" anywhere in the log, so a line the peer is still
    // writing is not taken as written yet.
    bool WaitForLog(const std::string& line) {
        return WaitFor([&] { return Log().find(line + "\n") != std::string::npos; });
    }

  private:
    // Puts the index in the "-r=<index>" form and the log path ahead of the caller's args; for
    // example, index 5 with {"-s"} gives {"-r=5", "--log", <dir>/log, "-s"}.
    static std::vector<std::string> Args(int index, const std::vector<std::string>& args,
                                         const TempDir& logs) {
        std::vector<std::string> all = {"-r=" + std::to_string(index), "--log", logs / "log"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Members are built in declaration order, and process_'s initializer reads logs_ through Args,
    // so logs_ must stay declared first or the path would come from an unbuilt TempDir.
    TempDir logs_;  // before the process, which writes into it
    Process process_;
};

// Turns each step into a "--step" pair: {"tick", "end completed"} gives {"--step", "tick",
// "--step", "end completed"}.
std::vector<std::string> Steps(const std::vector<std::string>& steps) {
    std::vector<std::string> args;
    for (const std::string& s : steps)
        args.insert(args.end(), {"--step", s});
    return args;
}

// Eight steps, so a peer that runs them all logs "step 1" to "step 8", as RunFollowsAWholeRun
// checks.
const std::vector<std::string> kWholeRun = Steps({
    "status Device : Demo (12)",
    "progress 0 50",
    "tick",
    "status Programming firmware",
    "progress 0 100",
    "progress 1 100",
    "tick",
    "end completed",
});

}  // namespace

// Each test gets a fresh SlotFolder, so UPDATER_MAILSLOTS points into its own folder and every
// peer and controller the test starts inherits it.
class RemoteToolTest : public ::testing::Test {
  protected:
    SlotFolder slots;
};

// The peer is ready before the controller starts; the log's single "record 4" goes with the one
// "pressed start" in the trace, and the steps follow only after it.
TEST_F(RemoteToolTest, RunFollowsAWholeRunOfAnUpdaterStartedBeforeIt) {
    Peer peer(slots, 5, std::vector<std::string>{"-s"} + kWholeRun);
    Remote remote({"-r=5", "run"});
    EXPECT_EQ(remote.Wait(), kStatusCompleted) << remote.Err();
    EXPECT_EQ(remote.Trace(), (std::vector<std::string>{
                                  "pressed start",
                                  "status Device : Demo (12)",
                                  "status Programming firmware",
                                  "status Program operation completed",
                                  "end",
                                  "message Program operation completed",
                                  "result completed",
                              }));
    const std::vector<int> transfer = remote.Percents("transfer");
    // The two "progress 0" steps show up as the 50 and the 100; the checked list has the zeros
    // around them.
    EXPECT_EQ(transfer, (std::vector<int>{0, 50, 100, 0}));
    EXPECT_EQ(peer.Log(),
              "ready\nrecord 4\nstep 1\nstep 2\nstep 3\nstep 4\nstep 5\nstep 6\n"
              "step 7\nstep 8\n");
    // The updater goes on running.
    EXPECT_TRUE(peer.Running());
}

TEST_F(RemoteToolTest, RunTellsSuccessFromFailureAsTheRecordsShowIt) {
    struct Case {
        const char* what;
        std::vector<std::string> peerArgs;
        int status;
        std::string last;
    } cases[] = {
        {"failed run", std::vector<std::string>{"-s"} + Steps({"end failed Checksum error"}),
         kStatusFailed, "message Checksum error"},
        {"failed test", std::vector<std::string>{"-s"} + Steps({"end error Invalid instruction"}),
         kStatusFailed, "message Invalid instruction"},
        {"with a window: no final text", Steps({"status Working", "end completed"}),
         kStatusCompleted, "end"},
        {"refused start",
         {"-s", "--refuse-start"},
         kStatusFailed,
         "status Please check communication settings."},
    };
    // Incremented before use, so the cases take indices 21 to 24 and no case meets the slot of a
    // peer from an earlier case.
    int index = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(slots, ++index, c.peerArgs);
        Remote remote({"-r=" + std::to_string(index), "run"});
        EXPECT_EQ(remote.Wait(), c.status) << remote.Err();
        std::vector<std::string> trace = remote.Trace();
        // Needed so trace.size() - 2, the event just before the final "result" line, is a valid
        // index.
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[trace.size() - 2], c.last);
    }
}

// The peer stalls at its second step; waiting for "step 2" makes sure the run is under way before
// a second controller presses Start, which the peer logs as a second "record 4" and which ends the
// follower's run as stopped.
TEST_F(RemoteToolTest, StartPressedAgainStopsTheRun) {
    Peer peer(slots, 6, std::vector<std::string>{"-s"} + Steps({"status Working", "stall"}));
    Remote follower({"-r=6", "run"});
    ASSERT_TRUE(peer.WaitForLog("step 2"));
    Remote start({"-r=6", "start"});
    EXPECT_EQ(start.Wait(), kStatusCompleted);
    EXPECT_EQ(start.Trace(), (std::vector<std::string>{"pressed start"}));
    EXPECT_EQ(follower.Wait(), kStatusStopped);
    const std::vector<std::string> trace = follower.Trace();
    // The last three events of the follower: the abort status, the end of the run and the result.
    EXPECT_EQ(
        std::vector<std::string>(trace.end() - 3, trace.end()),
        (std::vector<std::string>{"status Process aborted by user.", "end", "result stopped"}));
    EXPECT_EQ(peer.Log(), "ready\nrecord 4\nstep 1\nstep 2\nrecord 4\n");
}

// Without -r the controller reaches the peer with index 1, the only one here; the peer logs
// "record 6" and ends with code 0.
TEST_F(RemoteToolTest, QuitClosesTheUpdater) {
    Peer peer(slots, 1, {"-s"});
    Remote quit({"quit"});
    EXPECT_EQ(quit.Wait(), kStatusCompleted);
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_EQ(peer.Log(), "ready\nrecord 6\n");
}

// After one second without news the controller reports "stalled" and presses Start again itself,
// so the trace shows a second press followed by the abort status.
TEST_F(RemoteToolTest, IdleTimeoutStopsASilentDeviceAndReportsTheRunStalled) {
    Peer peer(slots, 8,
              std::vector<std::string>{"-s"} +
                  Steps({"status Waiting for the device", "progress 0 10", "stall"}));
    Remote remote({"-r=8", "--idle-timeout", "1", "run"});
    EXPECT_EQ(remote.Wait(), kStatusStalled) << remote.Err();
    EXPECT_EQ(remote.Trace(), (std::vector<std::string>{
                                  "pressed start",
                                  "status Waiting for the device",
                                  "stalled",
                                  "pressed start",
                                  "status Process aborted by user.",
                                  "end",
                                  "result stalled",
                              }));
}

// Killing the peer with SIGKILL after its stall began leaves the running controller without its
// updater, which must end with kStatusNoUpdater.
TEST_F(RemoteToolTest, UpdaterThatGoesAwayMidRunIsReported) {
    Peer peer(slots, 9, Steps({"status Working", "stall"}));
    Remote remote({"-r=9", "run"});
    ASSERT_TRUE(peer.WaitForLog("step 2"));
    peer.Kill(SIGKILL);
    EXPECT_EQ(remote.Wait(), kStatusNoUpdater);
    EXPECT_EQ(remote.Trace().back(), "result no-updater");
}

// The start command opens the run and the peer reaches its stall; the later run sees a run in
// progress and presses nothing, so the log holds just one "record 4".
TEST_F(RemoteToolTest, RunDoesNotPressStartWhileARunIsInProgress) {
    Peer peer(slots, 10, Steps({"progress 1 30", "stall"}));
    Remote start({"-r=10", "start"});
    EXPECT_EQ(start.Wait(), kStatusCompleted);
    ASSERT_TRUE(peer.WaitForLog("step 2"));
    Remote remote({"-r=10", "run"});
    EXPECT_EQ(remote.Wait(), kStatusBusy);
    EXPECT_EQ(peer.Log(), "ready\nrecord 4\nstep 1\nstep 2\n");
}

// Forty rounds of a status line and three ticks, 160 steps in all, with no progress step, so no
// bar moves during the test.
TEST_F(RemoteToolTest, RunDoesNotPressStartOnAYoungRunThatHasNotMovedABarYet) {
    // Started a moment ago: a status line every third tick, the bars still empty.
    std::vector<std::string> steps;
    for (int i = 0; i < 40; ++i)
        steps.insert(steps.end(), {"status step " + std::to_string(i), "tick", "tick", "tick"});
    Peer peer(slots, 12, Steps(steps));
    Remote start({"-r=12", "start"});
    EXPECT_EQ(start.Wait(), kStatusCompleted);
    ASSERT_TRUE(peer.WaitForLog("step 2"));
    Remote run({"-r=12", "run"});
    EXPECT_EQ(run.Wait(), kStatusBusy) << run.Out();
    // The first and last "record 4" are the same one: Start was pressed only once, by the start
    // command.
    EXPECT_EQ(peer.Log().find("record 4"), peer.Log().rfind("record 4")) << peer.Log();
}

// Nothing but a status line and a stall: the run presses Start, which stops the run already in
// progress, and must report busy rather than stopped.
TEST_F(RemoteToolTest, RunThatStopsASilentRunItselfReportsItBusyNotStoppedBySomeoneElse) {
    // A run in progress that shows nothing at all: only pressing Start can tell.
    Peer peer(slots, 13, Steps({"status Working", "stall"}));
    Remote start({"-r=13", "start"});
    EXPECT_EQ(start.Wait(), kStatusCompleted);
    ASSERT_TRUE(peer.WaitForLog("step 2"));
    Remote run({"-r=13", "run"});
    EXPECT_EQ(run.Wait(), kStatusBusy) << run.Out();
    const std::vector<std::string> trace = run.Trace();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace.front(), "pressed start");
    // end()[-2] is the event before the final result; its text must begin with the error.
    EXPECT_EQ(trace.end()[-2].find("error A run was in progress"), 0u) << trace.end()[-2];
    EXPECT_EQ(trace.back(), "result busy");
    // Two "record 4": one from the start command and one from the run's own press.
    EXPECT_EQ(peer.Log(), "ready\nrecord 4\nstep 1\nstep 2\nrecord 4\n");
}

// No peer has index 14, so after waiting 0.3 s the controller gives up with the error text shown
// below.
TEST_F(RemoteToolTest, WatchWithAWaitGivesUpWhenNoUpdaterAnswers) {
    Remote watch({"-r=14", "watch", "--wait", "0.3"});
    EXPECT_EQ(watch.Wait(), kStatusNoUpdater) << watch.Out();
    EXPECT_EQ(watch.Trace(), (std::vector<std::string>{
                                 "error No updater with remote index 14 answered within 0.3 s.",
                                 "result no-updater"}));
}

// The launched peer's first status arrives as soon as its channel opens; the trace shows it, so
// the controller's slot was listening before the program started.
TEST_F(RemoteToolTest, LaunchCreatesItsSlotFirstSoNoRecordIsLost) {
    Remote remote(
        std::vector<std::string>{"-r=7", "launch", "--", UPDATER_PEER_BINARY, "-s", "-x"} +
        kWholeRun);
    EXPECT_EQ(remote.Wait(), kStatusCompleted) << remote.Err();
    EXPECT_EQ(remote.Trace(), (std::vector<std::string>{
                                  "launched",
                                  // Sent the moment the program's channel opened.
                                  "status Click on button START to begin program operation",
                                  "status Device : Demo (12)",
                                  "status Programming firmware",
                                  "status Program operation completed",
                                  "end",
                                  "message Program operation completed",
                                  "exit 0",
                                  "result completed",
                              }));
}

// Options go in front of "-r=11"; each Remote waits for its end inside the loop, so the cases can
// reuse index 11 one after the other.
TEST_F(RemoteToolTest, LaunchEndsWithTheProgramsExitCodeOrTheRunsOutcome) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> program;
        int status;
    } cases[] = {
        {"failed run, program exit code 1",
         {},
         {"-s", "-x", "--step", "end failed Checksum error"},
         kStatusFailed},
        {"installation not loadable", {}, {"-s", "-x", "--exit-code", "2"}, 2},
        {"failed test, program exit code 0",
         {},
         {"-s", "-x", "--step", "end error Invalid instruction"},
         kStatusFailed},
        {"without -x: Start and Quit are pressed",
         {},
         {"-s", "--step", "end completed"},
         kStatusCompleted},
        {"stalled", {"--idle-timeout", "0.3"}, {"-s", "-x", "--step", "stall"}, kStatusStalled},
        {"no such program", {}, {}, kStatusNotStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty program list stands for the missing-program case, so that case gets a path that
        // cannot be started and expects kStatusNotStarted.
        const std::string program =
            c.program.empty() ? "/nonexistent/updater" : std::string(UPDATER_PEER_BINARY);
        Remote remote(c.options + std::vector<std::string>{"-r=11", "launch", "--", program} +
                      c.program);
        EXPECT_EQ(remote.Wait(), c.status) << remote.Err();
    }
}

// Each case gets its own index from 61 upward and its own log folder; "--stopped-exit 5" gives the
// exit code the case descriptions call 5 when the run is stopped.
TEST_F(RemoteToolTest, LaunchTellsWhoStoppedTheRunAndTrustsTheExitCodeWhenTheEndWasLost) {
    // What happens during the run: nothing, someone else presses Start, or the controller is
    // sent SIGTERM (as a station's Ctrl-C would reach it) and passes it on.
    enum class TDuring { Nothing, OtherPressesStart, ControllerSignalled };
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> program;
        TDuring during;
        int status;
        bool incomplete;
    } cases[] = {
        {"completed", {}, Steps({"end completed"}), TDuring::Nothing, kStatusCompleted, false},
        {"failed: exit code 1",
         {},
         Steps({"end failed Invalid instruction (Zz=1)"}),
         TDuring::Nothing,
         kStatusFailed,
         false},
        {"stopped by someone else: exit code 5",
         {},
         Steps({"status Working", "stall"}),
         TDuring::OtherPressesStart,
         kStatusStopped,
         false},
        {"stopped by the idle time-out: exit code 5 and still stalled",
         {"--idle-timeout", "0.3"},
         Steps({"status Working", "stall"}),
         TDuring::Nothing,
         kStatusStalled,
         false},
        {"stopped by the controller on SIGTERM: exit code 5 and still interrupted",
         {},
         Steps({"status Working", "stall"}),
         TDuring::ControllerSignalled,
         kStatusSignalBase + SIGTERM,
         false},
        {"end records lost, exit code 0",
         {},
         std::vector<std::string>{"--mute-end"} + Steps({"status Working", "end completed"}),
         TDuring::Nothing,
         kStatusCompleted,
         true},
        {"end records lost, exit code 1",
         {},
         std::vector<std::string>{"--mute-end"} + Steps({"end failed Checksum error"}),
         TDuring::Nothing,
         kStatusFailed,
         true},
    };
    int index = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string r = "-r=" + std::to_string(++index);
        const TempDir logs;
        Remote launch(c.options +
                      std::vector<std::string>{r, "launch", "--", UPDATER_PEER_BINARY, "-s", "-x",
                                               "--stopped-exit", "5", "--log", logs / "log"} +
                      c.program);
        // Waiting until "Working" is printed makes sure the run is under way before it is
        // interrupted.
        if (c.during != TDuring::Nothing) {
            ASSERT_TRUE(WaitFor([&] { return launch.Printed("Working"); })) << launch.Err();
            if (c.during == TDuring::ControllerSignalled) {
                // SIGTERM goes to the controller itself; it must pass it on and end with
                // kStatusSignalBase + SIGTERM.
                launch.Kill(SIGTERM);
            } else {
                Remote start({r, "start"});
                EXPECT_EQ(start.Wait(), kStatusCompleted);
            }
        }
        EXPECT_EQ(launch.Wait(), c.status) << launch.Out() << launch.Err();
        const std::vector<QJsonObject> events = launch.Events();
        ASSERT_FALSE(events.empty());
        const QJsonObject& result = events.back();
        EXPECT_EQ(result[QStringLiteral("event")].toString(), QStringLiteral("result"));
        // True only for the two --mute-end cases, whose outcome then comes from the program's exit
        // code.
        EXPECT_EQ(result[QStringLiteral("records_incomplete")].toBool(), c.incomplete);
        // The program was stopped in order, once, and ended by itself.
        if (c.during == TDuring::ControllerSignalled) {
            const std::string log = ReadTextFile(logs / "log");
            // "signal 15\n" is SIGTERM's number; find equal to rfind means the peer logged a
            // single signal, so it was stopped once.
            EXPECT_NE(log.find("signal 15\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("signal"), log.rfind("signal")) << log;
            // end()[-2] is the exit event before the result, carrying the program's own exit code
            // 5.
            EXPECT_EQ(events.end()[-2][QStringLiteral("code")].toInt(-1), 5);
        }
    }
}

// TerminalRemote with tostop set puts the controller's standard error on its terminal; the script
// writes there and exits with 3, which the controller's exit status must carry through.
TEST_F(RemoteToolTest, LaunchedProgramMayWriteToATerminalThatStopsBackgroundWriters) {
    // The program runs in a process group of its own, in the background of the controller's
    // terminal, and shares its standard error.
    const TempDir dir;
    const std::string program = dir / "program";
    WriteTextFile(program, "#!/bin/sh\necho 'a line on standard error' >&2\nexit 3\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    TerminalRemote launch({"-r=15", "launch", "--", program}, true);
    ASSERT_TRUE(launch.Started());
    EXPECT_EQ(launch.Wait(), 3) << launch.Out();
    // Screen() reads the master end, so the line shows that the program's write reached the
    // terminal.
    EXPECT_NE(launch.Screen().find("a line on standard error"), std::string::npos);
}

// Two peers with different indices; the second controller uses the separate "-r", "2" form, and
// each trace's second entry, after "pressed start", must be its own peer's status.
TEST_F(RemoteToolTest, UpdatersSideBySideNeverHearEachOthersRecords) {
    Peer one(slots, 1, std::vector<std::string>{"-s"} + Steps({"status alpha", "end completed"}));
    Peer two(slots, 2, std::vector<std::string>{"-s"} + Steps({"status bravo", "end completed"}));
    Remote first({"-r=1", "run"});
    Remote second({"-r", "2", "run"});
    EXPECT_EQ(first.Wait(), kStatusCompleted);
    EXPECT_EQ(second.Wait(), kStatusCompleted);
    EXPECT_EQ(first.Trace()[1], "status alpha");
    EXPECT_EQ(second.Trace()[1], "status bravo");
    EXPECT_EQ(first.Out().find("bravo"), std::string::npos);
    EXPECT_EQ(second.Out().find("alpha"), std::string::npos);
    EXPECT_EQ(one.Log().find("ready\nrecord 4\n"), 0u);
    EXPECT_EQ(two.Log().find("ready\nrecord 4\n"), 0u);
}

// A plain Process has no --json, so the output is the human-readable lines checked below.
TEST_F(RemoteToolTest, WatchPrintsPlainLinesUntilTheRunEnds) {
    Peer peer(slots, 1, std::vector<std::string>{"-s"} + kWholeRun);
    Process watch(RemoteBinary(), {"watch"});
    // Start is pressed only once the watcher's status slot for index 1 listens, so no record of
    // the run goes unheard.
    ASSERT_TRUE(WaitFor([&] { return TMailSlot::IsListening(slots / "UpdaterStatus1"); }));
    Remote start({"start"});
    EXPECT_EQ(start.Wait(), kStatusCompleted);
    EXPECT_EQ(watch.Wait(), kStatusCompleted) << watch.Err();
    const std::string out = watch.Out();
    for (const char* line :
         {"Device : Demo (12)\n", "progress: transfer 50%, components 0%\n",
          "Programming firmware\n", "-- end of run\n", "message: Program operation completed\n",
          "result: completed (status 0): Program operation completed\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// With no peer at index 3, start and run both end with kStatusNoUpdater.
TEST_F(RemoteToolTest, ChannelProblemsHaveTheirOwnStatus) {
    Remote start({"-r=3", "start"});
    EXPECT_EQ(start.Wait(), kStatusNoUpdater);
    Remote run({"-r=3", "run"});
    EXPECT_EQ(run.Wait(), kStatusNoUpdater);

    Process watch(RemoteBinary(), {"-r=3", "watch"});
    // The first watcher holds UpdaterStatus3, so a second watcher on the same index fails with
    // kStatusChannel and says so.
    ASSERT_TRUE(WaitFor([&] { return TMailSlot::IsListening(slots / "UpdaterStatus3"); }));
    Remote second({"-r=3", "watch"});
    EXPECT_EQ(second.Wait(), kStatusChannel);
    EXPECT_NE(second.Out().find("held by a running process"), std::string::npos);
    watch.Kill(SIGTERM);
    // SIGTERM ends the watcher with kStatusSignalBase + SIGTERM.
    EXPECT_EQ(watch.Wait(), kStatusSignalBase + SIGTERM);
}

// "010" must reach the peer with index 10; a peer at 8 checks that it was not read as octal.
TEST_F(RemoteToolTest, TheIndexIsDecimalAsTheProgramReadsItSoALeadingZeroNeverMeansOctal) {
    Peer eight(slots, 8, {"-s"}), ten(slots, 10, {"-s"});
    Remote quitTen({"-r=010", "quit"});
    EXPECT_EQ(quitTen.Wait(), kStatusCompleted) << quitTen.Err();
    EXPECT_EQ(ten.Wait(), 0);
    EXPECT_EQ(ten.Log(), "ready\nrecord 6\n");
    // 010 read as octal is 8: that updater was never pressed.
    EXPECT_TRUE(eight.Running());
    EXPECT_EQ(eight.Log(), "ready\n");

    // "008" in the separate-argument form, read as decimal 8.
    Remote quitEight({"-r", "008", "quit"});
    EXPECT_EQ(quitEight.Wait(), kStatusCompleted) << quitEight.Err();
    EXPECT_EQ(eight.Wait(), 0);
    EXPECT_EQ(eight.Log(), "ready\nrecord 6\n");
}

TEST_F(RemoteToolTest, BadCommandLinesAreRefused) {
    // Each line must be refused with kStatusUsage: no arguments, indices that are out of range,
    // hex, signed, in exponent form, non-numeric or empty, an unknown command, launch without a
    // program, a zero idle timeout, an idle timeout for watch, --wait with run, a zero --wait, and
    // a launched program given its own -r.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"-r=256", "run"},
        {"-r=0x0A", "run"},
        {"-r=+1", "run"},
        {"-r=1e1", "run"},
        {"-r=x", "run"},
        {"-r=", "run"},
        {"frobnicate"},
        {"launch"},
        {"--idle-timeout", "0", "run"},
        {"--idle-timeout", "5", "watch"},
        {"run", "--wait", "5"},
        {"watch", "--wait", "0"},
        {"launch", "--", UPDATER_PEER_BINARY, "-r=2"},
    };
    for (const auto& args : lines) {
        // Labelled by the first argument only, so several index cases share the "-r=..." label.
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        Process remote(RemoteBinary(), args);
        EXPECT_EQ(remote.Wait(), kStatusUsage) << remote.Out() << remote.Err();
    }
}
