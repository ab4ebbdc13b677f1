#pragma once
// One controller of one updater: presses its buttons, follows its runs, and, when asked to,
// starts the program itself and ends with it. It runs on the Qt event loop of the calling
// thread and never blocks it for long, so that several sessions can share one loop.
//
// Commands:
//   Start, Quit  press the button once; the updater must be running.
//   Watch        follow until a run ends (with WaitMs: give up when no updater has answered
//                by then).
//   Run          wait until the updater answers (its progress records), then watch it for
//                kSettleMs: a status line or a bar that moves meanwhile (or a bar not empty)
//                is a run in progress, and Start is not pressed. Otherwise press Start and
//                follow the run to its end. A run that Start stopped (it ends as stopped
//                with no status line of its own before) was one in progress that showed
//                nothing: reported as busy, never as stopped by someone else.
//   Launch       create the own slot first, start the program with "-r=N" put before its
//                arguments, press Start once its control slot is there (unless "-x" makes it
//                start by itself), follow the run, press Quit (at once, or after a pause with
//                "-x", where the program normally quits by itself), and end with the program.
//                When another updater already holds the index, its buttons are never pressed
//                and its records not followed: the program started ends with code 4.
//
// The outcome is an exit status of RemoteEvent.h; for Launch, LaunchStatus() of the program's
// end: its exit code and the records, or the controller's own outcome when it stopped the run.
//
// Stopping: Stop (the first Ctrl-C, SIGTERM, a closed terminal) passes one SIGTERM to a
// launched program, which takes it as its Quit button: the run is stopped in order and the
// program ends, followed to its end as always. Interrupt (a second one) ends it at once.

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/RemoteEvent.h"
#include "control/RunFollower.h"
#include "platform/ChildProcess.h"
#include "remote/UpdaterControl.h"

class TRemoteSession {
  public:
    enum class TCommand { Start, Quit, Watch, Run, Launch };

    static constexpr int kTerminateGraceMs = 5000;
    static constexpr int kStopGraceMs = 15000;

    struct TOptions {
        TCommand Command = TCommand::Run;
        uint8_t Index = TUpdaterControl::kDefaultIndex;
        // Run and Launch: press Start when a run shows nothing new this long; 0 never.
        int64_t IdleTimeoutMs = 0;
        // Watch: give up (no updater) when none has answered within this long; 0 never.
        int64_t WaitMs = 0;
        // Launch: the program and its arguments (without "-r=").
        std::vector<std::string> Program;
        // Launch: where the program's standard output goes. Its status lines reach the
        // controller as records anyway.
        std::string ProgramOutput = "/dev/null";
        // Launch: where its standard error goes (empty: the controller's) and the folder it
        // runs in (empty: the controller's).
        std::string ProgramErrors;
        std::string WorkingDir;
        // Launch: a process group of its own, so that a terminal's Ctrl-C reaches the
        // controller alone, which stops the program once, in order; in the controller's
        // group the program would take the Ctrl-C and then the controller's SIGTERM as a
        // second signal, which ends it at once.
        bool OwnProcessGroup = true;
        // Launch: how long a program that does not end after its run has after SIGTERM before
        // SIGKILL, and how long a stopped one has to end before it is killed.
        int TerminateGraceMs = kTerminateGraceMs;
        int StopGraceMs = kStopGraceMs;
    };

    static constexpr int kTickMs = 100;
    // Run: the longest wait for the updater's first progress records.
    static constexpr int64_t kAnswerWaitMs = 5000;
    // Run: how long an updater that has answered is watched for a run in progress before
    // Start is pressed (ten of its progress ticks).
    static constexpr int64_t kSettleMs = 1000;
    // How often the updater's control slot is looked at while following.
    static constexpr int64_t kPeerCheckMs = 500;
    // Launch with "-x": the pause after the run before Quit is pressed anyway.
    static constexpr int64_t kAutoQuitWaitMs = 5000;
    // Launch: after Quit, the longest wait for the program to end before it is terminated.
    static constexpr int64_t kExitWaitMs = 30000;

    explicit TRemoteSession(TOptions options);
    ~TRemoteSession();
    TRemoteSession(const TRemoteSession&) = delete;
    TRemoteSession& operator=(const TRemoteSession&) = delete;

    // Starts the command. OnFinished comes later, from the event loop, exactly once.
    void Begin();
    // The controller was asked to stop (signal): a launched program that runs gets one
    // SIGTERM and is followed to its end (killed if it has not ended after StopGraceMs); the
    // session then ends with 128 + signal, or completed when the run had completed first.
    // Anything else ends at once with 128 + signal. Once only.
    void Stop(int signal);
    // Ends the session at once with 128 + signal (or the signal of an earlier Stop): a
    // launched program that runs is killed first, without blocking the event loop.
    void Interrupt(int signal);

    // The monotonic clock of the sessions, in milliseconds.
    static int64_t Now();

    std::function<void(const TRemoteEvent&)> OnEvent;
    std::function<void(int status)> OnFinished;

  private:
    enum class TPhase {
        Idle,
        AwaitingAnswer,
        Settling,
        AwaitingSlot,
        Following,
        Closing,
        Terminating,
        Done
    };

    // False when the updater's slot did not take the record.
    bool PressButton(uint8_t type);
    bool OpenChannel();
    void BeginLaunch();
    // Launch: whether the control slot there is the launched program's own, not the one that
    // another updater of the same index held before the program was started.
    bool ProgramSlotUp();
    void OnRecord(uint8_t type, uint8_t count, const uint8_t* data, uint16_t address);
    void Tick();
    // Run: presses Start after the settling time, or refuses when a run showed itself.
    void Settle(int64_t now);
    void CheckPeer(int64_t now);
    void TickLaunch(int64_t now);
    // Sends signal to the launched program; the ticks that follow send SIGKILL once
    // killDue_ has come (at once when signal is SIGKILL) and end the session once the
    // program has ended.
    void TerminateProgram(int64_t now, int signal, int graceMs);
    void TickTerminating(int64_t now);
    void RunEnded();
    // The launched program has ended: the session ends with it.
    void ProgramEnded();
    void Fail(int status, const std::string& text);
    // Reports the result (unless only a button was pressed) and ends.
    void Finish(int status, bool report = true);
    void Emit(const TRemoteEvent& event);
    // The launched program's end: its exit code or signal.
    void EmitExit();

    TOptions options_;
    std::unique_ptr<TUpdaterControl> control_;
    TRunFollower follower_;
    TChildProcess child_;
    QTimer timer_;
    TPhase phase_ = TPhase::Idle;
    bool autoStart_ = false;
    // Launch: the identity of the control slot file that was live before the program started
    // (empty when none was); the program's own slot would be a new file.
    std::string foreignSlot_;
    bool programSlotUp_ = false;
    bool peerSeen_ = false;
    bool recordSeen_ = false;
    // Run: what the updater showed while settling, and its own status lines since Start.
    bool activity_ = false;
    int linesSincePress_ = 0;
    int64_t deadline_ = 0;
    int64_t nextPeerCheck_ = 0;
    bool quitSent_ = false;
    bool terminated_ = false;  // the program had to be terminated after the run
    int64_t killDue_ = 0;      // Terminating: when SIGKILL follows; 0 once sent
    int stopSignal_ = 0;       // the signal that stopped the controller, 0 when none did
    int64_t stopKillDue_ = 0;  // when a stopped program that has not ended is killed
    bool recordsIncomplete_ = false;
    int64_t quitDue_ = 0;
    bool finished_ = false;
    int status_ = 0;
};
