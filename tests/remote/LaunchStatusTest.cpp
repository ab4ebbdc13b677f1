// The status of a controller that launched the program: the program's exit code, who stopped
// its run, and what the records showed.

#include <signal.h>

#include <gtest/gtest.h>

#include "control/RemoteEvent.h"

namespace {

constexpr int kNotExited = -1;  // a signal ended the program, or it was ended after its run

struct Case {
    int exitCode;
    TStopper stoppedBy;
    TOutcome records;
    bool autoStart;
    int status;
};

}  // namespace

TEST(LaunchStatus, ComesFromTheExitCodeUnlessTheControllerStoppedTheRunItself) {
    using S = TStopper;
    using O = TOutcome;
    const int interrupted = kStatusSignalBase + SIGINT;
    const Case cases[] = {
        // Nobody the controller knows of stopped it: the exit code tells.
        {0, S::Nobody, O::Completed, true, kStatusCompleted},
        {1, S::Nobody, O::Failed, true, kStatusFailed},
        {1, S::Nobody, O::Lost, true, kStatusFailed},
        {5, S::Nobody, O::Stopped, true, kStatusStopped},
        {5, S::Nobody, O::Lost, true, kStatusStopped},
        {2, S::Nobody, O::Lost, true, 2},
        {3, S::Nobody, O::None, false, 3},
        {4, S::Nobody, O::None, true, 4},
        {42, S::Nobody, O::Completed, true, kStatusFailed},
        {kNotExited, S::Nobody, O::Lost, true, kStatusNotStarted},
        // Exit code 0: the records tell; lost records count as the exit code says with -x,
        // where only the run's end ends the program, and as a program gone without.
        {0, S::Nobody, O::Failed, true, kStatusFailed},
        {0, S::Nobody, O::Stopped, false, kStatusStopped},
        {0, S::Nobody, O::Lost, true, kStatusCompleted},
        {0, S::Nobody, O::None, true, kStatusCompleted},
        {0, S::Nobody, O::Lost, false, kStatusNoUpdater},
        // The controller's idle time-out stopped it: stalled, whatever the program says.
        {5, S::IdleTimeout, O::Stalled, true, kStatusStalled},
        {0, S::IdleTimeout, O::Stalled, false, kStatusStalled},
        {kNotExited, S::IdleTimeout, O::Stalled, true, kStatusStalled},
        // The controller passed on a signal: interrupted, unless the run had completed.
        {5, S::Signal, O::Stopped, true, interrupted},
        {5, S::Signal, O::Lost, true, interrupted},
        {1, S::Signal, O::Failed, true, interrupted},
        {kNotExited, S::Signal, O::Lost, true, interrupted},
        {0, S::Signal, O::Stopped, false, interrupted},
        {0, S::Signal, O::Completed, true, kStatusCompleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "exit " << c.exitCode << ", stopped by " << static_cast<int>(c.stoppedBy)
                     << ", records " << static_cast<int>(c.records) << ", -x " << c.autoStart);
        TLaunchEnd end;
        end.Records = c.records;
        end.AutoStart = c.autoStart;
        end.StoppedBy = c.stoppedBy;
        end.StopSignal = c.stoppedBy == S::Signal ? SIGINT : 0;
        end.Exited = c.exitCode != kNotExited;
        end.ExitCode = end.Exited ? c.exitCode : 0;
        EXPECT_EQ(LaunchStatus(end), c.status);
        EXPECT_STRNE(StatusName(LaunchStatus(end)), "unknown");
    }
}
