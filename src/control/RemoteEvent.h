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
};
