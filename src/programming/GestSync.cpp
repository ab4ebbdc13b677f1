/*
 * Runs the "%" instructions as a state machine stepped one call at a time: Step dispatches on
 * State, and each handler looks once at the received bytes or the clock, then stays, moves State
 * on, or ends the run with Succeed, Fail or FailRun. Idle claims the instruction through
 * GestSyncClaim, and Finished hands over to Finish. Every wait is Deadline, set by WaitFor and
 * tested by Expired, while ComBuffer holds the received text that all states share. Handlers clear
 * that buffer before each new command, so bytes of one exchange cannot satisfy the Find of the
 * next.
 */
#include "programming/GestSync.h"

#include "comm/ComDriverUpdater.h"
#include "programming/ComBuffer.h"
#include "programming/IntelHex.h"
#include "programming/ManagerClaims.h"

// Defined outside the anonymous namespace so it keeps external linkage and matches the extern
// declaration in the header.
const char kMsgPortUnavailable[] =
    "Unable to open selected port.\r\nPlease check settings in the Port/Setup menu, and that\r\n"
    "no other program is using the port.";

namespace {
const char kCannotSynchronize[] = "Cannot synchronize.";
// This is both the command sent to the loader and the echo that OnEchoOffReply skips, so the two
// always stay the same text.
const char kEchoOff[] = "A 0";
}  // namespace

// A state whose condition is not met yet leaves State unchanged and is looked at again on the next
// call.
void TGestSync::Step() {
    TComDriverUpdater& driver = ComBuffer->Driver();
    switch (State) {
        case TState::Idle:
            Start();
            break;

        // --- Open and link mode ---
        case TState::OpenRomLink:
            if (Open(true, true, false, kMsgPortUnavailable))
                Succeed();
            break;
        case TState::SetLinkMode:
            Host->SetLinkMode(Host->GetInstrOperand());
            Succeed();
            break;

        // --- ROM boot loader ---
        case TState::RomPoll:
            if (!Open(true, true, false, kMsgPortUnavailable))
                break;
            ComBuffer->SendRaw("?");
            WaitFor(kRomWaitMs);
            State = TState::RomWaitSynchronized;
            break;
        case TState::RomWaitSynchronized:
            // Find gives a position above 0 when the text is present; the buffer is cleared so
            // that the poll's bytes cannot be taken for the "OK" wanted next.
            if (ComBuffer->Find("Synchronized\r\n", true) > 0) {
                ComBuffer->Clear();
                ComBuffer->SendLine("Synchronized");
                State = TState::RomWaitSyncOk;
            } else if (static_cast<int32_t>(Now() - Deadline) > 0) {
                const std::string mode = Host->GetLinkMode();
                // Any other link mode gives up after the first silent poll, with an empty message.
                if (mode != "p" && mode != "g") {
                    Fail(std::string());
                    break;
                }
                if (OnRetry)
                    OnRetry(*this);
                ComBuffer->Clear();
                State = TState::RomPoll;
            }
            break;
        case TState::RomWaitSyncOk:
            OnRomReply("OK\r\n", Host->GetInstrOperand(), TState::RomWaitCrystalOk);
            break;
        case TState::RomWaitCrystalOk:
            OnRomReply("OK\r\n", kEchoOff, TState::RomWaitEchoOff);
            break;
        case TState::RomWaitEchoOff:
            OnEchoOffReply();
            break;

        // --- Firmware to boot monitor ---
        case TState::FirmwareOpen:
            if (!Open(false, false, false, kMsgPortUnavailable))
                break;
            driver.RequestConnectionCheck();
            WaitFor(kTypeWaitMs);
            State = TState::FirmwareWaitType;
            break;
        case TState::FirmwareWaitType:
            // Expired is tested before the report, so a late report is ignored; Deadline is then
            // already past, and RestartPause moves on at its first step.
            if (Expired())
                State = TState::RestartPause;  // no firmware answered: straight to the handshake
            else
                OnDeviceType(TState::FirmwareWaitUpdater1);
            break;
        case TState::FirmwareWaitUpdater1:
            OnUpdater(1, TState::FirmwareWaitUpdater254);
            break;
        case TState::FirmwareWaitUpdater254:
            OnUpdater(254, TState::RestartPause);
            break;
        case TState::RestartPause:
            // After the 254 confirmation OnUpdater set a 1000 ms deadline, which gives the
            // firmware that long to restart before the "%".
            PauseUntilDeadline(TState::MonitorOpen);
            break;
        case TState::MonitorOpen:
            if (!Open(true, false, false, kCannotSynchronize))
                break;
            // This dialogue counts no tries: each time-out in MonitorWaitDot comes back here while
            // the link opens.
            ComBuffer->SendRaw("%");
            WaitFor(kStepWaitMs);
            State = TState::MonitorWaitDot;
            break;
        case TState::MonitorWaitDot:
            OnMonitorDot();
            break;
        case TState::MonitorWaitReady:
            // No deadline is checked in this state; any record other than the ready one ends the
            // run.
            if (!ComBuffer->ReceiveRecord(true))
                break;
            if (ComBuffer->LastRecord.Type == kRecReady)
                Succeed();
            else
                FailRun(kCannotSynchronize);
            break;

        // --- Boot monitor test, terminal syntax ---
        case TState::TestTerminalOpen:
            if (!Open(false, false, true, kMsgPortUnavailable))
                break;
            WaitFor(kTerminalPromptWaitMs);
            State = TState::TestTerminalPrompt;
            break;
        case TState::TestTerminalPrompt:
            if (ComBuffer->HasData(true)) {
                // Bytes without a "?" end the run at once instead of being waited out.
                if (ComBuffer->Find("?", false) > 0) {
                    ComBuffer->SendRaw("\ryU2\r");
                    WaitFor(kStepWaitMs);
                    State = TState::TestTerminalWait2;
                } else {
                    FailRun(kMsgPortUnavailable);
                }
            } else if (Expired()) {
                // Deadline stays past, so TestFirmwareWaitType expires at its first step: Tries
                // becomes 1, and a single "%" follows without "DEV" ever being asked.
                State = TState::TestFirmwareWaitType;  // no prompt: straight to the handshake
            }
            break;
        case TState::TestTerminalWait2:
            if (Expired()) {
                FailRun(kCannotSynchronize);
            } else if (ComBuffer->Find("2yU", true) > 0) {
                WaitFor(kTerminalPauseMs);
                State = TState::TestTerminalPause;
            }
            break;
        case TState::TestTerminalPause:
            if (Expired()) {
                ComBuffer->SendRaw("yU253\r");
                WaitFor(kStepWaitMs);
                State = TState::TestTerminalWait253;
            } else {
                PauseStep();
            }
            break;
        case TState::TestTerminalWait253:
            if (Expired()) {
                FailRun(kCannotSynchronize);
            } else if (ComBuffer->Find("253yU", true) > 0) {
                // The terminal switch was confirmed: five "%" attempts follow a 1000 ms pause for
                // the restart.
                Tries = kTestTries;
                Host->SetSyncFlag(true);
                WaitFor(kStepWaitMs);
                State = TState::TestRestartPause;
            }
            break;

        // --- Boot monitor test ---
        case TState::TestFirmwareOpen:
            if (!Open(false, false, false, kMsgPortUnavailable))
                break;
            driver.RequestConnectionCheck();
            WaitFor(kTypeWaitMs);
            State = TState::TestFirmwareWaitType;
            break;
        case TState::TestFirmwareWaitType:
            if (Expired()) {
                Tries = 1;
                // A deadline of now lets TestRestartPause go on without waiting; with no firmware
                // answering, only one "%" is tried.
                Deadline = Now();
                State = TState::TestRestartPause;
            } else {
                OnDeviceType(TState::TestWaitUpdater1);
            }
            break;
        case TState::TestWaitUpdater1:
            OnUpdater(1, TState::TestWaitUpdater254);
            break;
        case TState::TestWaitUpdater254:
            OnUpdater(254, TState::TestRestartPause);
            break;
        case TState::TestRestartPause:
            PauseUntilDeadline(TState::TestMonitorOpen);
            break;
        case TState::TestMonitorOpen:
            if (!Open(true, false, false, kMsgPortUnavailable))
                break;
            ComBuffer->SendRaw("%");
            // Counted as it is sent: with Tries at 5, "%" goes out five times, each followed by a
            // 1000 ms wait, before silence counts as success.
            --Tries;
            WaitFor(kStepWaitMs);
            State = TState::TestMonitorWaitDot;
            break;
        case TState::TestMonitorWaitDot:
            OnTestMonitorDot();
            break;
        case TState::TestMonitorWaitReady:
            OnTestMonitorReady();
            break;

        case TState::Finished:
            Finish();
            break;
        default:
            // An unknown state returns to Idle, where the next step starts over with the claim.
            State = TState::Idle;
            break;
    }
}

void TGestSync::Start() {
    // While the host reports the instruction busy, State stays Idle and Start runs again on the
    // next step.
    if (Host->GetInstrBusy())
        return;
    const auto claim =
        GestSyncClaim(Host->GetInstrLetter(), Host->GetInstrSubLetter(), Host->GetInstrOperand());
    if (claim.Kind == TClaimKind::Claim)
        Claim(claim.First);
    else if (claim.Kind == TClaimKind::Refuse)
        // The line was never claimed: staying idle keeps the next step from releasing a line
        // that another manager may hold by then.
        TGestProg::FailRun(InvalidInstructionMessage());
}

bool TGestSync::Open(bool first, bool second, bool third, const char* message) {
    // The three flags go to SwitchLink unchanged; a false result ends the run with the caller's
    // message, which differs between the dialogues.
    if (Host->SwitchLink(first, second, third))
        return true;
    FailRun(message);
    return false;
}

void TGestSync::OnDeviceType(TState next) {
    TComDriverUpdater& driver = ComBuffer->Driver();
    // No report yet: State is kept, and the caller's Expired check ends the wait.
    if (!driver.ReadConnected()) {
        PauseStep();
        return;
    }
    Host->SetDeviceType(driver.GetValue(TComDriverUpdater::kVarDev));
    // The reported value is stored before the check, so the host holds it even when the run fails.
    if (!Host->IsDeviceTypeKnown()) {
        FailRun("Device not supported !");
        return;
    }
    // Forgotten first, so that only this run's confirmation counts.
    driver.GetVariable(TComDriverUpdater::kVarUpdater).ForceValue(0);
    driver.SendValue(TComDriverUpdater::kVarUpdater, 1);
    WaitFor(kStepWaitMs);
    State = next;
}

void TGestSync::OnUpdater(uint16_t value, TState next) {
    TComDriverUpdater& driver = ComBuffer->Driver();
    // Each stage has its own 1000 ms, counted from the WaitFor that set it up.
    if (Expired()) {
        FailRun(kCannotSynchronize);
        return;
    }
    if (driver.GetValue(TComDriverUpdater::kVarUpdater) != value) {
        PauseStep();
        return;
    }
    if (value == 1) {
        driver.SendValue(TComDriverUpdater::kVarUpdater, 254);
    } else {
        // The firmware restarts into its boot monitor: the test gives it all its attempts.
        Tries = kTestTries;
        Host->SetSyncFlag(true);
    }
    WaitFor(kStepWaitMs);
    State = next;
}

void TGestSync::PauseUntilDeadline(TState next) {
    if (Expired())
        State = next;
    else
        PauseStep();
}

void TGestSync::OnRomReply(const char* expected, const std::string& send, TState next) {
    // No time-out here: the loader has answered the poll, so it answers each line.
    if (ComBuffer->Find("\r\n", true) == 0)
        return;
    if (ComBuffer->Find(expected, false) == 0) {
        FailRun(kMsgCommunicationError);
        return;
    }
    ComBuffer->Clear();
    if (next == TState::Finished) {
        Succeed();
        return;
    }
    // The next command goes out only after the buffer is cleared, so its reply is the only text
    // the next state sees.
    ComBuffer->SendLine(send);
    State = next;
}

void TGestSync::OnEchoOffReply() {
    // The loader still echoes this one command: its copy of "A 0" may come before the status.
    // Skipped with empty lines, the status line itself must be exactly "0": the loader's codes
    // are decimal, and "10", "20", ... are errors that merely end in 0.
    for (;;) {
        // Example: a buffer holding "A 0\r\n0\r\n" gives end 4, line "A 0", and Delete removes
        // five characters; the next pass gives end 2 and line "0", which succeeds.
        const int end = ComBuffer->Find("\r\n", true);
        if (end == 0)
            return;
        const std::string line = ComBuffer->Copy(1, end - 1);
        ComBuffer->Delete(1, end + 1);
        if (line.empty() || line == kEchoOff)
            continue;
        ComBuffer->Clear();
        if (line == "0")
            Succeed();
        else
            FailRun(kMsgCommunicationError);
        return;
    }
}

void TGestSync::OnMonitorDot() {
    if (ComBuffer->HasData(true)) {
        // A "." gets a "." back and the ready record is awaited; bytes without one are dropped at
        // the deadline and "%" is sent again.
        if (ComBuffer->Find(".", true) > 0) {
            ComBuffer->Clear();
            ComBuffer->SendRaw(".");
            State = TState::MonitorWaitReady;
        } else if (Expired()) {
            ComBuffer->Clear();
            State = TState::MonitorOpen;
        }
    } else if (Expired()) {
        State = TState::MonitorOpen;
    }
}

void TGestSync::OnTestMonitorDot() {
    if (ComBuffer->HasData(true)) {
        // Unlike OnMonitorDot, bytes without a "." end the test in success at the deadline, and
        // silence uses up Tries before succeeding.
        if (ComBuffer->Find(".", true) > 0) {
            ComBuffer->Clear();
            ComBuffer->SendRaw(".");
            WaitFor(kStepWaitMs);
            State = TState::TestMonitorWaitReady;
        } else if (Expired()) {
            ComBuffer->Clear();
            Succeed();
        }
    } else if (Expired()) {
        if (Tries != 0) {
            State = TState::TestMonitorOpen;
        } else {
            ComBuffer->Clear();
            Succeed();
        }
    }
}

void TGestSync::OnTestMonitorReady() {
    if (ComBuffer->ReceiveRecord(true)) {
        // The type is read before Clear empties the buffer.
        const bool ready = ComBuffer->LastRecord.Type == kRecReady;
        ComBuffer->Clear();
        // The monitor answered: the test is negative, with no message.
        if (ready)
            Fail(std::string());
        else
            Succeed();
    } else if (Expired()) {
        ComBuffer->Clear();
        Succeed();
    }
}

void TGestSync::PauseStep() {
    // State is unchanged, so the same check runs again after the pause.
    Pause(1);
}
