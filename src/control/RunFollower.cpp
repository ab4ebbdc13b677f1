/*
 * Turns the channel's records into events and decides how a run ended. Phases run Waiting, then
 * Following after Begin, then Ending after the end-of-run record, then Ended once Finish sets the
 * outcome and final text. Texts arrive in pieces that are joined until one is not marked as
 * continued. Tick drives both the end's grace period and the idle timeout, which presses Start
 * through OnPressStart. Every call of Finish comes from a phase other than Ended, so OnEnded fires
 * at most once.
 */
#include "control/RunFollower.h"

#include "remote/RecordReceiver.h"

void TRunFollower::Begin(int64_t nowMs) {
    // Only the first call from Waiting starts following. Later calls are ignored.
    if (phase_ != TPhase::Waiting)
        return;
    phase_ = TPhase::Following;
    lastActivity_ = nowMs;
}

void TRunFollower::Record(uint8_t type, uint16_t address, const uint8_t* data, uint8_t count,
                          int64_t nowMs) {
    if (phase_ == TPhase::Ended)
        return;
    if (type == kRemoteText) {
        pendingText_.append(reinterpret_cast<const char*>(data), count);
        textPending_ = true;
        // Joining stops at a piece not marked as continued, or once the joined text reaches
        // kMaxJoinedText.
        if (address != kTextContinued || pendingText_.size() >= kMaxJoinedText)
            FlushText(nowMs);
        return;
    }
    // A text whose last piece never came is shown as it is.
    FlushText(nowMs);
    // Flushing can end the run when the text is a refusal.
    if (phase_ == TPhase::Ended)
        return;
    switch (type) {
        case kRemoteProgress:
            if (address <= 1)
                Progress(address, count > 0 ? data[0] : 0, nowMs);
            // The tick that sent the end sends its final text, then both bars, transfer first:
            // the components bar closes the end, so that both bars are seen emptied.
            if (phase_ == TPhase::Ending && address == 1)
                FinishRun();
            break;
        case kRemoteEndOfRun:
            Emit(TRemoteEvent(TRemoteEvent::TKind::EndOfRun));
            // A repeated end record is still emitted but does not move endAt_.
            if (phase_ == TPhase::Following) {
                phase_ = TPhase::Ending;
                endAt_ = nowMs;
            }
            break;
        default:
            break;
    }
}

void TRunFollower::FlushText(int64_t nowMs) {
    if (!textPending_)
        return;
    // The text is moved out and the buffer cleared explicitly, since a moved-from string's
    // contents are unspecified.
    const std::string text = std::move(pendingText_);
    pendingText_.clear();
    textPending_ = false;
    Text(text, nowMs);
}

void TRunFollower::Text(const std::string& text, int64_t nowMs) {
    TRemoteEvent event;
    event.Text = text;
    if (phase_ == TPhase::Ending) {
        event.Kind = TRemoteEvent::TKind::Message;
        Emit(event);
        // During Ending only the first message is kept as the run's final text.
        if (!haveMessage_) {
            message_ = text;
            haveMessage_ = true;
        }
        return;
    }
    event.Kind = TRemoteEvent::TKind::Status;
    Emit(event);
    lastStatus_ = text;
    // Lines that come before Begin or after the end update the last status but count as no
    // activity.
    if (phase_ != TPhase::Following)
        return;
    lastActivity_ = nowMs;
    if (options_.RefusalEnds && IsRefusalText(text))
        Finish(TOutcome::Failed, text);
}

void TRunFollower::Progress(int bar, int percent, int64_t nowMs) {
    // An unchanged percent is neither emitted again nor counted as activity.
    if (percent_[bar] == percent)
        return;
    percent_[bar] = percent;
    TRemoteEvent event{TRemoteEvent::TKind::Progress};
    event.Bar = bar;
    event.Percent = percent;
    Emit(event);
    if (phase_ == TPhase::Following)
        lastActivity_ = nowMs;
}

void TRunFollower::Tick(int64_t nowMs) {
    if (phase_ == TPhase::Ending) {
        // Without the closing components bar, the end is judged after GraceMs.
        if (nowMs - endAt_ >= options_.GraceMs)
            FinishRun();
        return;
    }
    if (phase_ != TPhase::Following || options_.IdleTimeoutMs <= 0)
        return;
    // Start is pressed once for a stall. If no end comes within StopWaitMs, the run ends as
    // stalled.
    if (stallPressed_) {
        // Start was pressed, yet no end record came: the updater no longer answers.
        if (nowMs - stallAt_ >= options_.StopWaitMs)
            Finish(TOutcome::Stalled, lastStatus_);
        return;
    }
    if (nowMs - lastActivity_ < options_.IdleTimeoutMs)
        return;
    stallPressed_ = true;
    stallAt_ = nowMs;
    TRemoteEvent event{TRemoteEvent::TKind::Stalled};
    // For example, 12345 ms without activity gives 12.345.
    event.IdleSeconds = static_cast<double>(nowMs - lastActivity_) / 1000.0;
    Emit(event);
    if (OnPressStart)
        OnPressStart();
}

void TRunFollower::PeerGone(int64_t nowMs) {
    FlushText(nowMs);
    if (phase_ == TPhase::Ending)
        FinishRun();
    else if (phase_ != TPhase::Ended)
        Finish(stallPressed_ ? TOutcome::Stalled : TOutcome::Lost, lastStatus_);
}

void TRunFollower::FinishRun() {
    // A box message takes precedence over the last status line.
    const std::string& text = haveMessage_ ? message_ : lastStatus_;
    TOutcome outcome = TOutcome::Failed;
    if (stallPressed_)
        outcome = TOutcome::Stalled;
    else if (text == kCompletedText)
        outcome = TOutcome::Completed;
    else if (!haveMessage_ && text == kAbortedText)
        outcome = TOutcome::Stopped;
    Finish(outcome, text);
}

void TRunFollower::Finish(TOutcome outcome, const std::string& finalText) {
    phase_ = TPhase::Ended;
    outcome_ = outcome;
    finalText_ = finalText;
    if (OnEnded)
        OnEnded();
}

void TRunFollower::Emit(TRemoteEvent event) {
    if (OnEvent)
        OnEvent(event);
}
