/*
 * Runs one controller session as a phase machine driven by a QTimer firing every kTickMs. Begin
 * opens the channel for the command. Channel records go through OnRecord into the TRunFollower,
 * whose callbacks come back into Emit, PressButton and RunEnded. Tick handles deadlines, peer
 * checks and, for Launch, the child process, moving phase_ from AwaitingAnswer/Settling or
 * AwaitingSlot to Following, then Closing, Terminating and Done. Every ending passes through
 * Finish, which acts once, stops the timer, reports and posts OnFinished.
 */
#include "control/RemoteSession.h"

#include <signal.h>

#include <chrono>

#include "platform/Text.h"

namespace {

// Only Run and Launch get the idle timeout and end on a refusal line. For the other commands both
// stay off.
TRunFollower::TOptions FollowerOptions(const TRemoteSession::TOptions& options) {
    TRunFollower::TOptions f;
    const bool asked = options.Command == TRemoteSession::TCommand::Run ||
                       options.Command == TRemoteSession::TCommand::Launch;
    f.IdleTimeoutMs = asked ? options.IdleTimeoutMs : 0;
    f.RefusalEnds = asked;
    return f;
}

}  // namespace

TRemoteSession::TRemoteSession(TOptions options)
    : options_(std::move(options)), follower_(FollowerOptions(options_)) {
    timer_.setInterval(kTickMs);
    // The timer is also the connection's context object, so the connection lives exactly as long
    // as the timer.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
    follower_.OnEvent = [this](const TRemoteEvent& event) { Emit(event); };
    follower_.OnPressStart = [this] { PressButton(kRemoteStart); };
    // The follower's events pass through Emit, so the session's settling and line counters see
    // them as well.
    follower_.OnEnded = [this] { RunEnded(); };
}

TRemoteSession::~TRemoteSession() {
    // Stopping the timer first keeps any further tick from reaching control_ while it is torn
    // down.
    timer_.stop();
    control_.reset();
}

int64_t TRemoteSession::Now() {
    using namespace std::chrono;
    // A steady clock, so a change of the wall clock moves no deadline.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TRemoteSession::Emit(const TRemoteEvent& event) {
    using K = TRemoteEvent::TKind;
    // While settling, a bar change or any status line other than the welcome line counts as a run
    // in progress, and Settle then refuses.
    if (phase_ == TPhase::Settling &&
        (event.Kind == K::Progress || (event.Kind == K::Status && event.Text != kWelcomeText)))
        activity_ = true;
    // The aborted line is not counted, so RunEnded can tell whether the updater said anything of
    // its own after the press.
    if (phase_ == TPhase::Following && event.Kind == K::Status && event.Text != kAbortedText)
        ++linesSincePress_;
    if (OnEvent)
        OnEvent(event);
}

void TRemoteSession::Begin() {
    control_ = std::make_unique<TUpdaterControl>();
    control_->SetIndex(options_.Index);
    control_->SetSide(false);
    // Built up front because both the button commands and Run fail with it.
    const std::string noUpdater =
        Format("No updater with remote index %d is running (no one holds the slot %s).",
               options_.Index, control_->MailSlot().PeerName().c_str());
    switch (options_.Command) {
        case TCommand::Start:
        case TCommand::Quit:
            if (!control_->OpenPeer()) {
                // Without an open peer on the mail slot, the failure is the channel's and carries
                // the control's own error. Otherwise the slot simply has no updater.
                if (!control_->MailSlot().PeerOpen())
                    return Fail(kStatusChannel, control_->Error());
                return Fail(kStatusNoUpdater, noUpdater);
            }
            if (!PressButton(options_.Command == TCommand::Start ? kRemoteStart : kRemoteQuit))
                return Fail(kStatusNoUpdater,
                            Format("The updater with remote index %d did not take the record.",
                                   options_.Index));
            // A button press finishes without a Result event.
            return Finish(kStatusCompleted, false);
        case TCommand::Watch:
            if (!OpenChannel())
                return;
            // Watch does not require a listening updater. It follows at once, and CheckPeer
            // declares the updater gone only after it was seen.
            peerSeen_ = control_->PeerListening();
            follower_.Begin(Now());
            phase_ = TPhase::Following;
            // 0 means Watch waits for records indefinitely.
            deadline_ = options_.WaitMs > 0 ? Now() + options_.WaitMs : 0;
            break;
        case TCommand::Run:
            if (!OpenChannel())
                return;
            if (!control_->PeerListening())
                return Fail(kStatusNoUpdater, noUpdater);
            peerSeen_ = true;
            // From here OnRecord waits up to kAnswerWaitMs for both bars' progress records.
            phase_ = TPhase::AwaitingAnswer;
            deadline_ = Now() + kAnswerWaitMs;
            break;
        case TCommand::Launch:
            if (!OpenChannel())
                return;
            BeginLaunch();
            break;
    }
    // A failure in the switch has already finished the session, so the timer starts only for a
    // live one.
    if (!finished_)
        timer_.start();
}

bool TRemoteSession::OpenChannel() {
    // The record handler is installed before the channel starts listening.
    control_->OnRecord = [this](TUpdaterControl&, uint8_t type, uint8_t count, const uint8_t* data,
                                uint16_t address) { OnRecord(type, count, data, address); };
    if (!control_->Start()) {
        Fail(kStatusChannel, Format("Cannot listen to the updater with remote index %d. %s",
                                    options_.Index, control_->Error().c_str()));
        return false;
    }
    // The result is ignored: for Watch and Launch the updater may come up later.
    control_->OpenPeer();
    return true;
}

void TRemoteSession::BeginLaunch() {
    if (options_.Program.empty() || options_.Program[0].empty())
        return Fail(kStatusUsage, "launch needs the program to start.");
    // "-r=N" goes right after the program path. With index 3 and Program {"upd", "-x"}, argv is
    // {"upd", "-r=3", "-x"}.
    std::vector<std::string> argv = {options_.Program[0], Format("-r=%d", options_.Index)};
    for (size_t i = 1; i < options_.Program.size(); ++i) {
        const std::string& arg = options_.Program[i];
        if (arg.compare(0, 3, "-r=") == 0)
            return Fail(kStatusUsage,
                        "The program's arguments must not hold \"-r=\": the remote index is "
                        "given to the controller, which passes it on.");
        // Only an exact "-x" argument counts as auto-start.
        autoStart_ = autoStart_ || arg == "-x";
        argv.push_back(arg);
    }
    // Another updater with this index: the program will not get the slot. Until a slot of its
    // own appears, what is there is not the program's to press or to follow.
    if (control_->PeerListening())
        foreignSlot_ = control_->MailSlot().PeerIdentity();
    TChildProcess::TStartOptions start;
    start.Stdout = options_.ProgramOutput;
    start.Stderr = options_.ProgramErrors;
    start.WorkingDir = options_.WorkingDir;
    start.OwnProcessGroup = options_.OwnProcessGroup;
    std::string error;
    if (!child_.Start(argv, &error, start))
        return Fail(kStatusNotStarted, error);
    TRemoteEvent launched{TRemoteEvent::TKind::Launched};
    launched.Text = options_.Program[0];
    launched.Pid = child_.Pid();
    Emit(launched);
    // With "-x" and no other updater on the index, following begins at once. Otherwise TickLaunch
    // waits in AwaitingSlot for the program's own slot.
    if (autoStart_ && foreignSlot_.empty()) {
        follower_.Begin(Now());
        phase_ = TPhase::Following;
    } else {
        phase_ = TPhase::AwaitingSlot;
    }
}

bool TRemoteSession::ProgramSlotUp() {
    // Once true the result latches. A listening slot counts as the program's when none was there
    // before launch, or when its identity differs from the earlier one.
    if (!programSlotUp_ && control_->PeerListening())
        programSlotUp_ =
            foreignSlot_.empty() || control_->MailSlot().PeerIdentity() != foreignSlot_;
    return programSlotUp_;
}

bool TRemoteSession::PressButton(uint8_t type) {
    // Pressed is emitted only when the slot took the record.
    if (!control_->SendEvent(type))
        return false;
    TRemoteEvent event{TRemoteEvent::TKind::Pressed};
    // Every type other than Quit is reported as "start".
    event.Text = type == kRemoteQuit ? "quit" : "start";
    Emit(event);
    return true;
}

void TRemoteSession::OnRecord(uint8_t type, uint8_t count, const uint8_t* data, uint16_t address) {
    // A program that is being ended has nothing more to say about its run.
    if (finished_ || phase_ == TPhase::Terminating)
        return;
    // Records from the other updater that held the index are dropped until the program's own slot
    // appears.
    if (!foreignSlot_.empty() && !ProgramSlotUp())
        return;
    const int64_t now = Now();
    peerSeen_ = true;
    recordSeen_ = true;
    // The follower may end the run here, and its OnEnded can finish the whole session, so
    // finished_ is checked again.
    follower_.Record(type, address, data, count, now);
    if (finished_)
        return;
    if (phase_ == TPhase::Settling)
        return Settle(now);
    if (phase_ != TPhase::AwaitingAnswer)
        return;
    const int transfer = follower_.Percent(0), components = follower_.Percent(1);
    // Until both bars report a non-negative percent, the updater does not count as having
    // answered.
    if (transfer < 0 || components < 0)
        return;
    // Idle bars are empty, but so are those of a run that has not moved them yet: watch a
    // little longer before pressing.
    activity_ = transfer > 0 || components > 0;
    phase_ = TPhase::Settling;
    // The settling window begins with the first answer, not with Begin.
    deadline_ = now + kSettleMs;
    Settle(now);
}

void TRemoteSession::Settle(int64_t now) {
    // Pressing Start now would stop someone else's run.
    if (activity_)
        return Fail(kStatusBusy, Format("A run is in progress on the updater with remote index "
                                        "%d; Start was not pressed.",
                                        options_.Index));
    // Start is pressed only once kSettleMs has passed without activity. The follower's idle clock
    // starts at that same moment.
    if (now < deadline_)
        return;
    PressButton(kRemoteStart);
    follower_.Begin(now);
    phase_ = TPhase::Following;
}

void TRemoteSession::Tick() {
    if (finished_)
        return;
    const int64_t now = Now();
    if (phase_ == TPhase::Terminating)
        return TickTerminating(now);
    // Checked before the follower's tick, so a stopped program past StopGraceMs is killed no
    // matter what the follower does.
    if (stopKillDue_ != 0 && now >= stopKillDue_) {
        Emit(TRemoteEvent(TRemoteEvent::TKind::Error,
                          Format("The program did not end within %d s of the stop; it is killed.",
                                 options_.StopGraceMs / 1000)));
        stopKillDue_ = 0;
        // A SIGKILL sets killDue_ to 0, so TickTerminating only waits for the program's end.
        return TerminateProgram(now, SIGKILL, 0);
    }
    follower_.Tick(now);
    if (finished_)
        return;
    // Run gives up when no progress records came within kAnswerWaitMs.
    if (phase_ == TPhase::AwaitingAnswer && now >= deadline_)
        return Fail(kStatusNoUpdater,
                    Format("The updater with remote index %d does not answer.", options_.Index));
    if (phase_ == TPhase::Settling)
        return Settle(now);
    // Watch gives up only if no record at all arrived before WaitMs ran out.
    if (options_.Command == TCommand::Watch && deadline_ != 0 && !recordSeen_ && now >= deadline_)
        return Fail(kStatusNoUpdater,
                    Format("No updater with remote index %d answered within %g s.", options_.Index,
                           static_cast<double>(options_.WaitMs) / 1000.0));
    if (options_.Command == TCommand::Launch)
        TickLaunch(now);
    else
        CheckPeer(now);
}

void TRemoteSession::CheckPeer(int64_t now) {
    // The slot is examined at most every kPeerCheckMs.
    if (now < nextPeerCheck_)
        return;
    nextPeerCheck_ = now + kPeerCheckMs;
    if (control_->PeerListening()) {
        peerSeen_ = true;
    } else if (peerSeen_ && phase_ == TPhase::Following) {
        // What it sent before it went is taken first; look again at the next tick.
        if (!control_->AllHandled()) {
            nextPeerCheck_ = now;
            return;
        }
        // The run is declared lost only for an updater that was seen and only while following.
        follower_.PeerGone(now);
    }
}

void TRemoteSession::TickLaunch(int64_t now) {
    // Once the child has ended, ProgramEnded waits until the channel's pending records are
    // handled, retrying on later ticks.
    if (child_.Poll()) {
        // What it sent before it ended is taken first.
        if (control_->AllHandled())
            ProgramEnded();
        return;
    }
    if (phase_ == TPhase::AwaitingSlot && ProgramSlotUp()) {
        // With "-x" the program starts its run by itself.
        if (!autoStart_)
            PressButton(kRemoteStart);
        follower_.Begin(now);
        phase_ = TPhase::Following;
    }
    if (phase_ != TPhase::Closing)
        return;
    if (!quitSent_) {
        // quitDue_ comes from RunEnded: at once, or kAutoQuitWaitMs later with "-x".
        if (now >= quitDue_) {
            PressButton(kRemoteQuit);
            quitSent_ = true;
            // After Quit the program has kExitWaitMs (30 s) to end, then SIGTERM, then SIGKILL
            // after TerminateGraceMs.
            deadline_ = now + kExitWaitMs;
        }
    } else if (now >= deadline_) {
        Emit(TRemoteEvent(TRemoteEvent::TKind::Error,
                          "The program did not end after the run; it is terminated."));
        // terminated_ makes LaunchStatus treat the end as not exited, so the session reports
        // program-not-run.
        terminated_ = true;
        TerminateProgram(now, SIGTERM, options_.TerminateGraceMs);
    }
}

void TRemoteSession::TerminateProgram(int64_t now, int signal, int graceMs) {
    child_.Kill(signal);
    // For example, SIGTERM at time T with a 5000 ms grace sets killDue_ to T + 5000.
    killDue_ = signal == SIGKILL ? 0 : now + graceMs;
    phase_ = TPhase::Terminating;
    // The timer is started if it was not running, so that TickTerminating runs and sees the end.
    if (!timer_.isActive())
        timer_.start();
}

void TRemoteSession::TickTerminating(int64_t now) {
    if (child_.Poll())
        return ProgramEnded();
    if (killDue_ != 0 && now >= killDue_) {
        child_.Kill(SIGKILL);
        killDue_ = 0;
    }
}

void TRemoteSession::RunEnded() {
    // A run that ended as stopped with no line of its own after Start was pressed was not
    // started by that press: it was in progress, showed nothing, and the press stopped it.
    if (options_.Command == TCommand::Run && follower_.Outcome() == TOutcome::Stopped &&
        linesSincePress_ == 0)
        return Fail(kStatusBusy,
                    Format("A run was in progress on the updater with remote index %d without "
                           "showing anything for %g s; pressing Start stopped it.",
                           options_.Index, static_cast<double>(kSettleMs) / 1000.0));
    if (options_.Command != TCommand::Launch)
        return Finish(StatusOf(follower_.Outcome()));
    phase_ = TPhase::Closing;
    // With "-x" the program is given kAutoQuitWaitMs to quit by itself before Quit is pressed.
    quitDue_ = Now() + (autoStart_ ? kAutoQuitWaitMs : 0);
}

void TRemoteSession::EmitExit() {
    TRemoteEvent exit{TRemoteEvent::TKind::Exit};
    exit.Code = child_.ExitCode();
    exit.Signal = child_.TermSignal();
    Emit(exit);
}

void TRemoteSession::ProgramEnded() {
    EmitExit();
    const bool endSeen = follower_.Ended();
    // Without a seen end, the follower is closed: an Ending run is judged as it stands, and
    // anything else as lost or stalled.
    if (!endSeen)
        follower_.PeerGone(Now());
    TLaunchEnd end;
    end.Records = follower_.Outcome();
    end.AutoStart = autoStart_;
    // The controller's own signal takes precedence over the idle timeout as the stopper.
    if (stopSignal_ != 0) {
        end.StoppedBy = TStopper::Signal;
        end.StopSignal = stopSignal_;
    } else if (follower_.Outcome() == TOutcome::Stalled) {
        end.StoppedBy = TStopper::IdleTimeout;
    }
    // The end counts as not exited when the controller terminated the program, a signal ended it,
    // or the exit code is negative.
    end.Exited = !terminated_ && child_.TermSignal() == 0 && child_.ExitCode() >= 0;
    end.ExitCode = child_.ExitCode();
    // A run's end that never came from a program that ended as a run ends.
    recordsIncomplete_ =
        !endSeen && end.Records == TOutcome::Lost && end.Exited &&
        (end.ExitCode == 0 || end.ExitCode == kProgramFailed || end.ExitCode == kProgramStopped);
    Finish(LaunchStatus(end));
}

void TRemoteSession::Stop(int signal) {
    // Only the first Stop acts. Interrupt remains available for a second signal.
    if (finished_ || stopSignal_ != 0)
        return;
    stopSignal_ = signal;
    if (options_.Command != TCommand::Launch || !child_.Running())
        return Finish(kStatusSignalBase + signal);
    // Already being ended after its run: that goes on, and the end counts as a stop.
    if (phase_ == TPhase::Terminating)
        return;
    // Taken as the program's Quit button: the run is stopped in order, the program ends, and
    // its records keep coming until then.
    child_.Kill(SIGTERM);
    // Tick kills the program if it has not ended by this time.
    stopKillDue_ = Now() + options_.StopGraceMs;
}

void TRemoteSession::Interrupt(int signal) {
    if (finished_)
        return;
    // An earlier Stop's signal is kept for the status.
    if (stopSignal_ == 0)
        stopSignal_ = signal;
    if (!child_.Running())
        return Finish(kStatusSignalBase + stopSignal_);
    // The kill is sent and the session ends once TickTerminating sees the exit. ProgramEnded then
    // reports stopSignal_.
    TerminateProgram(Now(), SIGKILL, 0);
}

void TRemoteSession::Fail(int status, const std::string& text) {
    // The Error event comes before the Result event that Finish emits.
    Emit(TRemoteEvent(TRemoteEvent::TKind::Error, text));
    Finish(status);
}

void TRemoteSession::Finish(int status, bool report) {
    if (finished_)
        return;
    finished_ = true;
    // status_ is stored because the deferred callback reads the member.
    status_ = status;
    phase_ = TPhase::Done;
    timer_.stop();
    if (report) {
        TRemoteEvent result{TRemoteEvent::TKind::Result};
        result.Status = status;
        result.Text = follower_.FinalText();
        result.RecordsIncomplete = recordsIncomplete_;
        Emit(result);
    }
    // Later, from the event loop: the caller may be inside a record handler of the channel.
    QTimer::singleShot(0, &timer_, [this] {
        if (OnFinished)
            OnFinished(status_);
    });
}
