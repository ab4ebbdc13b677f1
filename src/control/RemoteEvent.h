#pragma once
// What a controller of the program reports: the events it turns the channel's records into,
// the outcome of a followed run and the exit statuses that tell them apart. Shared by
// updater-remote and updater-fleet.

#include <cstdint>
#include <string>
#include <utility>

#include "sequencer/RunMessages.h"

// Exit statuses of a controller. 2, 3 and 4 occur only when it launched the program: they are
// the program's own exit codes (installation not loadable, bad command line, control slot not
// creatable). A controller ended by a signal returns 128 + the signal.
constexpr int kStatusCompleted = 0;   // the run completed ("Program operation completed")
constexpr int kStatusFailed = 1;      // the run failed, or the updater refused to start it
constexpr int kStatusStopped = 5;     // the run was stopped by someone else
constexpr int kStatusStalled = 6;     // --idle-timeout stopped a run that had stalled
constexpr int kStatusNoUpdater = 7;   // no updater answers, or it went away before the run ended
constexpr int kStatusChannel = 8;     // the controller's own slot cannot be had
constexpr int kStatusNotStarted = 9;  // the program could not be started, ended by a signal,
                                      // or had to be terminated
constexpr int kStatusBusy = 10;       // a run was already in progress; Start was not pressed
constexpr int kStatusUsage = 64;      // bad command line of the controller
constexpr int kStatusSignalBase = 128;

// A short name of an exit status, for the result event.
const char* StatusName(int status);
// 2, 3 and 4: the launched program's own exit code for a failure before any run.
constexpr bool IsProgramErrorStatus(int status) {
    return status >= 2 && status <= 4;
}

// How a followed run ended, as far as the records show it.
enum class TOutcome : uint8_t { None, Completed, Failed, Stopped, Stalled, Lost };

int StatusOf(TOutcome outcome);

// The program's own exit codes, which a controller that launched it maps to its statuses.
constexpr int kProgramFailed = 1;   // a run ended with an error
constexpr int kProgramStopped = 5;  // an auto-started run was stopped before its end

// Who stopped a launched program's run, as far as its controller knows: nobody it knows of,
// its own idle time-out, or the controller itself on a signal it was sent (Ctrl-C, SIGTERM,
// a closed terminal), which it passed on to the program.
enum class TStopper : uint8_t { Nobody, IdleTimeout, Signal };

// How a launched program ended.
struct TLaunchEnd {
    TOutcome Records = TOutcome::None;  // what the records showed of its run
    bool AutoStart = false;             // it started its run by itself ("-x")
    TStopper StoppedBy = TStopper::Nobody;
    int StopSignal = 0;  // with TStopper::Signal
    // Ended by itself with ExitCode; otherwise a signal ended it, or the controller had to
    // end it after its run, or it could not be started at all.
    bool Exited = true;
    int ExitCode = 0;
};

// The controller's status for a launched program. When the controller stopped the run, its
// own outcome stands (stalled, or 128 + the signal) unless the run had completed first;
// otherwise the program's exit code tells (1 failed, 5 stopped by someone else, 2 to 4 its
// own errors), and with 0 the records do: a run whose records of the end were lost counts as
// the exit code says only with "-x", where nothing but the run's end ends the program.
int LaunchStatus(const TLaunchEnd& end);

// True for the status lines with which the updater refuses to start a run.
bool IsRefusalText(const std::string& text);

struct TRemoteEvent {
    enum class TKind : uint8_t {
        Status,    // a status line (Text)
        Progress,  // a bar's position changed (Bar 0 transfer, 1 components; Percent)
        EndOfRun,  // the end-of-run record
        Message,   // the text of the box that ends the run, in silent mode (Text)
        Pressed,   // the controller pressed a button (Text: "start" or "quit")
        Stalled,   // nothing new for IdleSeconds: Start is pressed to stop the run
        Launched,  // the program was started (Text: its path, Pid)
        Exit,      // the program ended (Code, or Signal when a signal ended it)
        Result,    // the controller's end (Status; Text: the run's final text, if any)
        Error,     // something the controller could not do (Text)
    };

    TRemoteEvent() = default;
    explicit TRemoteEvent(TKind kind, std::string text = {}) : Kind(kind), Text(std::move(text)) {}

    TKind Kind = TKind::Status;
    std::string Text;  // Windows-1252 bytes for texts from the channel
    int Bar = 0;
    int Percent = 0;
    double IdleSeconds = 0;
    int64_t Pid = 0;
    int Code = 0;
    int Signal = 0;
    int Status = 0;
    // Result: the records of the run's end (end record, final text) never arrived.
    bool RecordsIncomplete = false;
};
