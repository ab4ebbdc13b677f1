/*
 * Runs the devices' runs as a queue. StartMore takes the next run and a remote index while fewer
 * than jobs_ are running. RunEnded frees the index from the event loop and starts more, and
 * CheckDone reports the fleet's status once nothing runs and nothing waits. Interrupt skips the
 * runs not yet started, stops those running and arms a timer that kills whatever is left.
 */
#include "Fleet.h"

// A jobs value of zero or less lets every run start at once.
TFleet::TFleet(std::vector<std::unique_ptr<TDeviceRun>> runs, int jobs, TFleetView& view,
               TRemoteIndexPool& pool)
    : runs_(std::move(runs)),
      jobs_(jobs > 0 ? static_cast<size_t>(jobs) : runs_.size()),
      view_(view),
      pool_(pool) {
    for (auto& run : runs_)
        run->OnEnded = [this](TDeviceRun& ended) { RunEnded(ended); };
    drawTimer_.setInterval(kDrawMs);
    QObject::connect(&drawTimer_, &QTimer::timeout, &context_, [this] { view_.Draw(Rows()); });
    stopTimer_.setSingleShot(true);
    stopTimer_.setInterval(kStopGraceMs);
    QObject::connect(&stopTimer_, &QTimer::timeout, &context_, [this] { KillAll(); });
}

TFleet::~TFleet() {
    drawTimer_.stop();
    stopTimer_.stop();
    runs_.clear();
}

void TFleet::Begin() {
    if (view_.Mode() == TFleetView::TMode::Terminal) {
        view_.Draw(Rows());
        drawTimer_.start();
    }
    StartMore();
}

std::vector<TDeviceRow> TFleet::Rows() const {
    std::vector<TDeviceRow> rows;
    rows.reserve(runs_.size());
    for (const auto& run : runs_)
        rows.push_back(run->Row());
    return rows;
}

// With jobs 2 and five runs, two start, and each end brings in one more. When no index is free and
// none of our runs is running, nothing could free one, so the run is skipped.
void TFleet::StartMore() {
    while (signal_ == 0 && running_ < jobs_ && next_ < runs_.size()) {
        const auto index = pool_.Take();
        if (!index) {
            // Every index is held: by runs of ours, which free theirs as they end, or by
            // others, for whom this fleet cannot wait.
            if (running_ > 0)
                break;
            runs_[next_++]->Skip("no free remote index: all 256 are in use");
            continue;
        }
        ++running_;
        runs_[next_++]->Start(*index);
    }
    CheckDone();
}

void TFleet::RunEnded(TDeviceRun& run) {
    --running_;
    // The session is dropped later, from the event loop: this call comes from inside it.
    QTimer::singleShot(0, &context_, [this, &run] {
        const auto index = run.Index();
        run.Release();
        if (index)
            pool_.Release(*index);
        StartMore();
    });
}

// Stop does nothing for runs that are not running, so it reaches only the runs already started.
void TFleet::Interrupt(int signal) {
    if (signal_ != 0)
        return KillAll();
    signal_ = signal;
    for (size_t i = next_; i < runs_.size(); ++i)
        runs_[i]->Skip("not started: updater-fleet was interrupted");
    next_ = runs_.size();
    for (auto& run : runs_)
        run->Stop(signal);
    stopTimer_.start();
    CheckDone();
}

void TFleet::KillAll() {
    for (auto& run : runs_)
        run->Kill(signal_);
}

// finished_ makes this act only once, though both StartMore and Interrupt reach it.
void TFleet::CheckDone() {
    if (finished_ || running_ > 0 || next_ < runs_.size())
        return;
    finished_ = true;
    drawTimer_.stop();
    stopTimer_.stop();
    view_.Draw(Rows());
    QTimer::singleShot(0, &context_, [this] {
        if (OnFinished)
            OnFinished(Status());
    });
}

// Any run that did not succeed, or whose record is incomplete, gives 1; an interruption outranks
// both.
int TFleet::Status() const {
    if (signal_ != 0)
        return kStatusSignalBase + signal_;
    for (const auto& run : runs_) {
        const TDeviceRow row = run->Row();
        if (!row.Success || !row.RecordError.empty())
            return 1;
    }
    return 0;
}
