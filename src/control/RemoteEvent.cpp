/*
 * Maps what a controller saw to its exit status and the short name of that status. StatusOf turns
 * a follower's outcome into a status. LaunchStatus combines a launched program's exit, who stopped
 * it and its records into one status. IsRefusalText recognises the updater's refusal lines.
 */
#include "control/RemoteEvent.h"

const char* StatusName(int status) {
    // Statuses 2 to 4 are the program's own error codes and share one name, so they are caught
    // before the switch.
    if (IsProgramErrorStatus(status))
        return "program-error";
    switch (status) {
        case kStatusCompleted:
            return "completed";
        case kStatusFailed:
            return "failed";
        case kStatusStopped:
            return "stopped";
        case kStatusStalled:
            return "stalled";
        case kStatusNoUpdater:
            return "no-updater";
        case kStatusChannel:
            return "channel-unavailable";
        case kStatusNotStarted:
            return "program-not-run";
        case kStatusBusy:
            return "busy";
        case kStatusUsage:
            return "usage";
        default:
            // Anything above 128 is taken as 128 plus a signal: 130 gives "interrupted". 128
            // itself and any unlisted value give "unknown".
            return status > kStatusSignalBase ? "interrupted" : "unknown";
    }
}

int StatusOf(TOutcome outcome) {
    switch (outcome) {
        case TOutcome::Completed:
            return kStatusCompleted;
        case TOutcome::Stopped:
            return kStatusStopped;
        case TOutcome::Stalled:
            return kStatusStalled;
        case TOutcome::Lost:
        // Lost and None both mean no end of the run was seen from a live updater.
        case TOutcome::None:
            return kStatusNoUpdater;
        case TOutcome::Failed:
        default:
            return kStatusFailed;
    }
}

int LaunchStatus(const TLaunchEnd& end) {
    // All three must hold: a clean exit, code 0 and records showing completion. A run that
    // completed before the signal then still reports 0.
    const bool completed = end.Exited && end.ExitCode == 0 && end.Records == TOutcome::Completed;
    // The order of the checks sets precedence: the controller's own stop, then whether the program
    // exited, then its exit code, then its records. For example, SIGTERM (15) during an unfinished
    // run gives 143.
    if (end.StoppedBy == TStopper::Signal)
        return completed ? kStatusCompleted : kStatusSignalBase + end.StopSignal;
    if (end.StoppedBy == TStopper::IdleTimeout)
        return kStatusStalled;
    if (!end.Exited)
        return kStatusNotStarted;
    if (IsProgramErrorStatus(end.ExitCode))
        return end.ExitCode;
    if (end.ExitCode == kProgramStopped)
        return kStatusStopped;
    if (end.ExitCode != 0)
        return kStatusFailed;
    switch (end.Records) {
        case TOutcome::Lost:
        case TOutcome::None:
            // With "-x" an exit code of 0 is taken as the run's completion even without its end
            // records. Without it, the result is no-updater.
            return end.AutoStart ? kStatusCompleted : kStatusNoUpdater;
        default:
            return StatusOf(end.Records);
    }
}

bool IsRefusalText(const std::string& text) {
    return text == kCheckSettingsText || IsUnableToLoadText(text);
}
