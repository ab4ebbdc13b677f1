// The synchronisation manager ("%" instructions) against a scripted device: the running
// firmware's report mode, the boot monitor's handshake and the ROM boot loader's dialogue.
// Every wait runs on the test clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ManagerFixture.h"
#include "comm/ComDriverUpdater.h"
#include "programming/GestSync.h"
#include "programming/IntelHex.h"

namespace {

using TState = TGestSyncState;

// The monitor's reply to "." in the scripted devices; AMonitorAnsweringWithAnotherRecordEndsTheRun
// shows that ".0\r" in its place fails.
const std::string kReady = BuildRecord(0x11, 0, "0001") + "\r";
// The message every failed link opening ends the run with, compared verbatim.
const char kPortMessage[] =
    "Unable to open selected port.\r\nPlease check settings in the Port/Setup menu, and that\r\n"
    "no other program is using the port.";

class SyncTest : public ManagerFixture {
  protected:
    SyncTest() {
        Attach(sync);
        // Counts retries and checks that the callback names this manager.
        sync.OnRetry = [this](TGestSync& sender) {
            EXPECT_EQ(&sender, &sync);
            ++retries;
        };
        // Starts at 0 so the tests can see the firmware's "DEV12" reply set it to 12.
        host.DeviceType = 0;
    }

    // A device that runs its firmware (report mode) until it has been asked to switch, then
    // its boot monitor; monitorAnswers false leaves the monitor silent.
    void Device(bool firmware = true, bool monitorAnswers = true) {
        // inMonitor is shared with the reply lambda: a device started in its firmware answers from
        // the monitor branch only after "254yU" has arrived.
        inMonitor = !firmware;
        device = [this, monitorAnswers](const std::string& got) -> std::string {
            if (!inMonitor) {
                // The firmware answers its type query and confirms each updater value by echoing
                // it in reversed order; any other text gets no reply.
                if (got == "?")
                    return "DEV12\r\n";
                if (got == "1yU")
                    return "yU1\r\n";
                if (got == "254yU") {
                    inMonitor = true;
                    return "yU254\r\n";
                }
                return "";
            }
            // A silent monitor lets the monitor-test instruction run out its attempts.
            if (!monitorAnswers)
                return "";
            if (got == "%")
                return ".";
            if (got == ".")
                return kReady;
            return "";
        };
    }

    // Steps until the manager is in state, moving the clock by stepMs per step when it waits.
    bool StepTo(TState state, uint32_t stepMs = 0, int boundMs = 10000) {
        // With stepMs 0 the clock stays still, so waits end only when a test moves now itself;
        // boundMs is handed on to StepUntil.
        return StepUntil(
            [&] {
                if (sync.State == state)
                    return true;
                now += stepMs;
                return false;
            },
            boundMs);
    }

    // Steps until the line is released, the clock moving by stepMs after each step; before runs
    // ahead of every step.
    bool RunToEnd(uint32_t stepMs, const std::function<void()>& before = {}) {
        // A wall-clock bound, so a manager that never releases the line ends the loop instead of
        // hanging the test.
        QDeadlineTimer deadline(10000);
        while (host.InstrBusy && !deadline.hasExpired()) {
            if (before)
                before();
            Step();
            now += stepMs;
        }
        return !host.InstrBusy;
    }

    // The manager reads the fixture's now, so every wait runs on the test clock.
    TGestSync sync{[this] { return now; }};
    bool inMonitor = false;
    int retries = 0;
};

}  // namespace

// "?" goes out without "\r" and each later line with one; the operand 12000 is sent as the crystal
// line.
TEST_F(SyncTest, RomLoaderSynchronisesWithPollSyncLineCrystalAndEchoOff) {
    const std::vector<std::pair<std::string, std::string>> dialogue = {
        {"?", "Synchronized\r\n"},
        {"Synchronized\r", "OK\r\n"},
        {"12000\r", "OK\r\n"},
        {"A 0\r", "0\r\n"},
    };
    device = [&](const std::string& got) {
        for (const auto& [line, reply] : dialogue)
            if (got == line)
                return reply;
        return std::string();
    };
    ASSERT_TRUE(Begin("%p", "12000"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
    EXPECT_EQ(received, (std::vector<std::string>{"?", "Synchronized\r", "12000\r", "A 0\r"}));
    // The link is opened once, with the same argument %o uses.
    EXPECT_EQ(host.SwitchCalls, std::vector<std::string>{"110"});
    EXPECT_EQ(retries, 0);
}

TEST_F(SyncTest, RomLoaderThatAnswersAWrongLineEndsTheRun) {
    // wrong picks which of the three replies after "?" is "1": the reply to the synchronized line,
    // to the crystal line, or the echo-off status.
    for (int wrong = 1; wrong <= 3; ++wrong) {
        SCOPED_TRACE(wrong);
        int answered = 0;
        device = [&](const std::string& got) -> std::string {
            if (got == "?")
                return "Synchronized\r\n";
            ++answered;
            if (answered == wrong)
                return "1\r\n";
            // Otherwise the third reply is the "0" status and the first two are "OK".
            return answered == 3 ? "0\r\n" : "OK\r\n";
        };
        ASSERT_TRUE(Begin("%p", "12000"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, "Communication error.");
    }
}

TEST_F(SyncTest, TheStatusAfterEchoOffMustBeExactlyZeroWhateverComesBeforeIt) {
    struct Case {
        std::string reply;  // to "A 0"
        bool ok;
    } cases[] = {
        {"0\r\n", true},   {"\r\n0\r\n", true},      {"A 0\r\n0\r\n", true},  // the loader's echo
                                                                              // of the command,
                                                                              // then its status
        {"10\r\n", false},  // error codes of the loader end in 0 as well
        {"20\r\n", false}, {"A 0\r\n19\r\n", false}, {"00\r\n", false},      {"0 \r\n", false},
    };
    // The status must be the last line and read exactly "0": a blank line or the echoed command
    // before it is skipped, while 10, 20, 00 and "0 " fail, and so does the echo followed by 19.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        device = [&](const std::string& got) -> std::string {
            if (got == "?")
                return "Synchronized\r\n";
            return got == "A 0\r" ? c.reply : "OK\r\n";
        };
        ASSERT_TRUE(Begin("%p", "12000"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_EQ(host.InstrOK, c.ok);
        EXPECT_EQ(host.RunFailed, !c.ok);
        EXPECT_EQ(host.FinalMessage, c.ok ? "" : "Communication error.");
    }
}

TEST_F(SyncTest, ASilentRomLoaderIsPolledAgainAfterEachWaitWhileTheLinkModeAllowsIt) {
    // Both p and g keep polling a silent loader.
    for (const char* mode : {"p", "g"}) {
        SCOPED_TRACE(mode);
        // Cleared because each mode's run leaves its own traffic and link openings behind.
        received.clear();
        host.SwitchCalls.clear();
        retries = 0;
        host.LinkMode = mode;
        ASSERT_TRUE(Begin("%p", "12000"));
        for (int poll = 1; poll <= 3; ++poll) {
            // Each poll sends one more "?".
            ASSERT_TRUE(StepTo(TState::RomWaitSynchronized));
            EXPECT_EQ(received.size(), static_cast<size_t>(poll));
            // The wait ends only once the clock is past its deadline.
            now += TGestSync::kRomWaitMs;
            // At exactly kRomWaitMs past the send the manager still waits and reports no retry.
            Steps(5);
            EXPECT_EQ(retries, poll - 1);
            // One millisecond more ends the wait: OnRetry fires and the manager goes back to
            // polling.
            now += 1;
            ASSERT_TRUE(StepTo(TState::RomPoll));
            EXPECT_EQ(retries, poll);
        }
        EXPECT_TRUE(host.InstrBusy);
        EXPECT_EQ(received, (std::vector<std::string>{"?", "?", "?"}));
        EXPECT_EQ(host.SwitchCalls.size(), 3u) << "the link is reopened for every poll";
        // The run never ends by itself, so the manager is reset and the line freed for the next
        // mode.
        sync.Reset();
        host.InstrBusy = false;
    }
}

TEST_F(SyncTest, ASilentRomLoaderFailsOnlyTheInstructionInAnyOtherLinkMode) {
    host.LinkMode = "";
    ASSERT_TRUE(Begin("%p", "12000"));
    ASSERT_TRUE(StepTo(TState::RomWaitSynchronized));
    // One millisecond past the deadline at once, so the first wait ends.
    now += TGestSync::kRomWaitMs + 1;
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "");
    // Without p or g no retry is reported at all.
    EXPECT_EQ(retries, 0);
}

TEST_F(SyncTest, FirmwareIsTakenToTheBootMonitorThroughReportModeThenTheHandshake) {
    Device();
    ASSERT_TRUE(Begin("%a", ""));
    // The "DEV12" reply sets the device type and SyncFlag; the two updater values follow before
    // the restart pause.
    ASSERT_TRUE(StepTo(TState::RestartPause));
    EXPECT_EQ(host.DeviceType, 12);
    EXPECT_TRUE(host.SyncFlag);
    // The firmware is given a second to restart before the handshake.
    Steps(5);
    // Five steps with the clock still do not end the pause; moving it kStepWaitMs lets the
    // handshake start.
    EXPECT_EQ(sync.State, TState::RestartPause);
    now += TGestSync::kStepWaitMs;
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
    EXPECT_EQ(received, (std::vector<std::string>{"?", "1yU", "254yU", "%", "."}));
    // The firmware link is opened with "000", the monitor link with "100".
    EXPECT_EQ(host.SwitchCalls, (std::vector<std::string>{"000", "100"}));
}

TEST_F(SyncTest, ADeviceAlreadyInItsMonitorIsReachedAfterHalfASecondWithoutFirmware) {
    // Starting in the monitor, "?" goes unanswered, so the manager waits kTypeWaitMs and goes
    // straight to the handshake without updater values; SyncFlag stays false.
    Device(false);
    ASSERT_TRUE(Begin("%a", ""));
    ASSERT_TRUE(StepTo(TState::FirmwareWaitType));
    Steps(5);
    EXPECT_EQ(sync.State, TState::FirmwareWaitType);
    now += TGestSync::kTypeWaitMs;
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
    EXPECT_EQ(received, (std::vector<std::string>{"?", "%", "."}));
    EXPECT_FALSE(host.SyncFlag);
}

TEST_F(SyncTest, TheHandshakeIsRepeatedEverySecondUntilTheMonitorAnswers) {
    // The first three "%" are not answered, the fourth gets ".".
    int silent = 3;
    device = [&](const std::string& got) -> std::string {
        if (got == "%")
            return silent-- > 0 ? "" : ".";
        return got == "." ? kReady : "";
    };
    ASSERT_TRUE(Begin("%a", ""));
    ASSERT_TRUE(StepTo(TState::FirmwareWaitType));
    now += TGestSync::kTypeWaitMs;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(StepTo(TState::MonitorWaitDot));
        EXPECT_EQ(std::count(received.begin(), received.end(), "%"), attempt);
        // One millisecond short of kStepWaitMs the manager still waits for "."; reaching it
        // exactly starts the next attempt, unlike the ROM wait, which must be passed.
        now += TGestSync::kStepWaitMs - 1;
        Steps(5);
        EXPECT_EQ(sync.State, TState::MonitorWaitDot);
        now += 1;
        ASSERT_TRUE(StepTo(TState::MonitorOpen));
    }
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
    EXPECT_EQ(std::count(received.begin(), received.end(), "%"), 4);
    // Each "%" attempt reopens the monitor link, four "100"s after the firmware's "000".
    EXPECT_EQ(host.SwitchCalls, (std::vector<std::string>{"000", "100", "100", "100", "100"}));
}

TEST_F(SyncTest, AnUnknownDeviceTypeEndsTheRun) {
    Device();
    // The type is stored before the check, and the run ends after only "?".
    host.DeviceTypeKnown = false;
    ASSERT_TRUE(Begin("%a", ""));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Device not supported !");
    EXPECT_EQ(host.DeviceType, 12);
    EXPECT_EQ(received, std::vector<std::string>{"?"});
}

TEST_F(SyncTest, AnUpdaterValueNotConfirmedWithinASecondEndsTheRun) {
    for (const char* unanswered : {"1yU", "254yU"}) {
        SCOPED_TRACE(unanswered);
        received.clear();
        Device();
        // A copy of the firmware script, so the new lambda calls that script and not itself.
        const auto firmware = device;
        device = [&](const std::string& got) {
            return got == unanswered ? std::string() : firmware(got);
        };
        // A value an earlier run left behind confirms nothing.
        buffer->Driver()
            .GetVariable(TComDriverUpdater::kVarUpdater)
            .ForceValue(std::string(unanswered) == "1yU" ? 1 : 254);
        ASSERT_TRUE(Begin("%a", ""));
        // Steps until the command that will go unconfirmed has been sent.
        ASSERT_TRUE(StepUntil([&] { return !received.empty() && received.back() == unanswered; }));
        // One millisecond short of kStepWaitMs the instruction is still busy.
        now += TGestSync::kStepWaitMs - 1;
        Steps(5);
        EXPECT_TRUE(host.InstrBusy);
        // Reaching kStepWaitMs without confirmation ends the run.
        now += 1;
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, "Cannot synchronize.");
    }
}

TEST_F(SyncTest, AMonitorAnsweringWithAnotherRecordEndsTheRun) {
    device = [](const std::string& got) -> std::string {
        if (got == "%")
            return ".";
        // "." gets ".0\r" instead of kReady.
        return got == "." ? ".0\r" : "";
    };
    ASSERT_TRUE(Begin("%a", ""));
    ASSERT_TRUE(StepTo(TState::FirmwareWaitType));
    now += TGestSync::kTypeWaitMs;
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Cannot synchronize.");
}

TEST_F(SyncTest, MonitorTestFailsWithoutAMessageWhenTheMonitorAnswers) {
    Device();
    // %t runs the same dialogue as %a, but an answering monitor fails only the instruction, with
    // no message.
    ASSERT_TRUE(Begin("%t", ""));
    ASSERT_TRUE(StepTo(TState::TestRestartPause));
    now += TGestSync::kStepWaitMs;
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "");
    EXPECT_EQ(received, (std::vector<std::string>{"?", "1yU", "254yU", "%", "."}));
}

TEST_F(SyncTest, MonitorTestSucceedsAfterItsAttemptsWhenTheMonitorStaysSilent) {
    struct Case {
        bool firmware;
        size_t attempts;
    } cases[] = {{true, 5}, {false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware ? "after the firmware switched" : "no firmware answered");
        received.clear();
        Device(c.firmware, false);
        ASSERT_TRUE(Begin("%t", ""));
        // 100 ms per step carries the clock through every wait.
        ASSERT_TRUE(RunToEnd(100));
        EXPECT_TRUE(host.InstrOK);
        EXPECT_EQ(std::count(received.begin(), received.end(), "%"), static_cast<long>(c.attempts));
    }
}

TEST_F(SyncTest, MonitorTestOfOlderFirmwareUsesItsPromptAndTerminalSyntax) {
    // The older syntax: "\ryU2\r" and "yU253\r", confirmed by "2yU" and "253yU".
    device = [&](const std::string& got) -> std::string {
        if (got == "\ryU2\r")
            return "2yU\r\n";
        if (got == "yU253\r") {
            inMonitor = true;
            return "253yU\r\n";
        }
        if (inMonitor && got == "%")
            return ".";
        if (inMonitor && got == ".")
            return kReady;
        return "";
    };
    ASSERT_TRUE(Begin("%t", "r"));
    ASSERT_TRUE(StepTo(TState::TestTerminalPrompt));
    // The terminal link is opened with "001" before the prompt is awaited.
    EXPECT_EQ(host.SwitchCalls, std::vector<std::string>{"001"});
    // The firmware prompts by itself.
    peer.SendTo(localPort, "?\r\n");
    // After the prompt the manager stays in TestTerminalPause until kTerminalPauseMs has passed.
    ASSERT_TRUE(StepTo(TState::TestTerminalPause));
    Steps(5);
    EXPECT_EQ(sync.State, TState::TestTerminalPause);
    now += TGestSync::kTerminalPauseMs;
    ASSERT_TRUE(StepTo(TState::TestRestartPause));
    EXPECT_TRUE(host.SyncFlag);
    now += TGestSync::kStepWaitMs;
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_EQ(received, (std::vector<std::string>{"\ryU2\r", "yU253\r", "%", "."}));
}

TEST_F(SyncTest, AnOtherLetterEndsTheRunWithoutTakingTheLine) {
    // The instruction is not taken: the run fails with a message naming letter and operand, and
    // the state stays Idle.
    EXPECT_FALSE(Begin("%x", "7"));
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Invalid instruction (%x=7)");
    EXPECT_EQ(sync.State, TState::Idle);
    // A name not starting with "%" is not this manager's, so Begin refuses it as well.
    EXPECT_FALSE(Begin("?a", ""));
}

TEST_F(SyncTest, LinkModeIsStoredAndTheRomLinkOpenedRaw) {
    ASSERT_TRUE(Begin("%f", "g"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(host.LinkMode, "g");
    // %f opened no link, so the only recorded opening is the one %o makes.
    ASSERT_TRUE(Begin("%o", ""));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(host.SwitchCalls, std::vector<std::string>{"110"});
}

TEST_F(SyncTest, ALinkThatCannotBeOpenedEndsTheRunWithTheReason) {
    struct Case {
        const char* name;
        const char* operand;
        bool firstOpenWorks;
        const char* message;
    } cases[] = {
        {"%o", "", false, kPortMessage}, {"%p", "1", false, kPortMessage},
        {"%a", "", false, kPortMessage}, {"%t", "r", false, kPortMessage},
        {"%t", "", false, kPortMessage}, {"%a", "", true, "Cannot synchronize."},
        {"%t", "", true, kPortMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.operand);
        host.SwitchCalls.clear();
        host.LinkResult = c.firstOpenWorks;
        // A silent device: both the firmware and the monitor wait runs out.
        device = nullptr;
        ASSERT_TRUE(Begin(c.name, c.operand));
        // Once any opening has been recorded, all further openings fail.
        ASSERT_TRUE(RunToEnd(100, [&] {
            if (!host.SwitchCalls.empty())
                host.LinkResult = false;
        }));
        EXPECT_TRUE(host.RunFailed);
        // For %a a later failed opening is reported as "Cannot synchronize.", for %t with the port
        // message.
        EXPECT_EQ(host.FinalMessage, c.message);
    }
}
