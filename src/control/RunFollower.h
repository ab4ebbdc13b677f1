#pragma once
// Follows one run of the program through the records of its status slot: turns them into
// events, tells when the run has ended and how, and watches for a run that has stalled.
//
// The end of a run is the end-of-run record. In silent mode the program then sends the text of
// the box it would have shown, before the progress records of the same tick (the follow ends
// with the second of them, the components bar); that text,
// or else the last status line, is the run's final text: "Program operation completed" for a
// completed run, "Process aborted by user." for a stopped one, anything else for a failure.
//
// Plain logic: times are passed in (milliseconds of a steady clock), nothing waits.

#include <cstdint>
#include <functional>
#include <string>

#include "control/RemoteEvent.h"

class TRunFollower {
  public:
    struct TOptions {
        // Start is pressed when a run shows no new status line and no progress change for
        // this long; 0 never.
        int64_t IdleTimeoutMs = 0;
        // After the end record, the longest wait for the final text when no progress record
        // comes to close it.
        int64_t GraceMs = 2000;
        // After Start was pressed for a stalled run, the longest wait for its end record.
        int64_t StopWaitMs = 10000;
        // A status line refusing the start ends the follow as a failure (the run was asked
        // for); when watching, someone else's refused start is just a line.
        bool RefusalEnds = true;
    };

    explicit TRunFollower(TOptions options) : options_(options) {}

    // Every event, in order.
    std::function<void(const TRemoteEvent&)> OnEvent;
    // Start must be pressed to stop a stalled run.
    std::function<void()> OnPressStart;
    // The follow has ended; Outcome() and FinalText() tell how.
    std::function<void()> OnEnded;

    // From now on the next end record ends the follow, and the idle time counts from now.
    // Records before it are reported as events only.
    void Begin(int64_t nowMs);
    // One record of the status slot.
    void Record(uint8_t type, uint16_t address, const uint8_t* data, uint8_t count, int64_t nowMs);
    // Time passes: idle time-out, grace after the end.
    void Tick(int64_t nowMs);
    // The updater has gone (closed, crashed or, when launched, exited).
    void PeerGone(int64_t nowMs);

    bool Ended() const { return phase_ == TPhase::Ended; }
    TOutcome Outcome() const { return outcome_; }
    const std::string& FinalText() const { return finalText_; }
    // The last position seen of bar 0 or 1, -1 before any.
    int Percent(int bar) const { return (bar == 0 || bar == 1) ? percent_[bar] : -1; }

  private:
    enum class TPhase { Waiting, Following, Ending, Ended };

    // Texts longer than this are not joined further.
    static constexpr size_t kMaxJoinedText = 64 * 1024;

    void Text(const std::string& text, int64_t nowMs);
    void FlushText(int64_t nowMs);
    void Progress(int bar, int percent, int64_t nowMs);
    void Finish(TOutcome outcome, const std::string& finalText);
    // The outcome once the end record and its text are in.
    void FinishRun();
    void Emit(TRemoteEvent event);

    TOptions options_;
    TPhase phase_ = TPhase::Waiting;
    TOutcome outcome_ = TOutcome::None;
    std::string finalText_;
    std::string lastStatus_;
    std::string message_;
    bool haveMessage_ = false;
    std::string pendingText_;
    bool textPending_ = false;
    int percent_[2] = {-1, -1};
    int64_t lastActivity_ = 0;
    int64_t endAt_ = 0;
    bool stallPressed_ = false;
    int64_t stallAt_ = 0;
};
