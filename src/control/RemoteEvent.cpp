#include "control/RemoteEvent.h"

const char* StatusName(int status) {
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
        case TOutcome::None:
            return kStatusNoUpdater;
        case TOutcome::Failed:
        default:
            return kStatusFailed;
    }
}

bool IsRefusalText(const std::string& text) {
    return text == kCheckSettingsText || IsUnableToLoadText(text);
}
