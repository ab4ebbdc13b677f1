/*
 * Sends records to a peer mail slot without blocking and hands records read from the own slot to
 * OnRecord. Texts and events wait in the byte-capped waiting_ queue, and the latest record of each
 * of two bars waits in position_, all under sendLock_. Send, Pump and the idle passes of the
 * polling thread all push them out through PumpLocked. The polling thread started by Start runs
 * Execute: on the updater side it hands each message to Step on the thread of uiContext_, and on
 * the controller side it queues messages in received_ and posts one StepReceived to drain them.
 * Destruction flushes, stops the loop, waits for the thread, then closes both slots.
 */
#include "remote/UpdaterControl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <exception>

#include "platform/HandOff.h"

namespace {

// Wraps both ways a message reaches Step: the hand-off in Execute on the updater side, and each
// message in StepReceived on the controller side.
template <typename Call>
void Guarded(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        // A handler's fault must not end the channel.
        qWarning("remote record handler failed: %s", e.what());
    } catch (...) {
        qWarning("remote record handler failed");
    }
}

}  // namespace

TUpdaterControl::TUpdaterControl() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // A plain QObject living on the application's thread, used only as the target of queued
        // calls and hand-offs; with no application object it stays null, and the controller side
        // then runs StepReceived on the polling thread.
        uiContext_ = std::make_unique<QObject>();
        uiContext_->moveToThread(app->thread());
    }
}

TUpdaterControl::~TUpdaterControl() {
    // Flush runs while the thread still polls, so waiting records still get their chance. Setting
    // terminated_ afterwards makes Execute leave at its next loop check, and Step skips the
    // handler of a message still being handed over.
    Flush();
    terminated_ = true;
    if (thread_.joinable()) {
        // The thread may be waiting for a step handed to this thread right now: serve it (its
        // record is no longer handled), or both would wait for ever.
        const bool serve = uiContext_ && QThread::currentThread() == uiContext_->thread();
        // The thread is joined only after it reports threadDone_. Until then, only the thread that
        // owns uiContext_ can run the calls posted to it; any other thread just sleeps.
        while (!threadDone_) {
            if (serve)
                QCoreApplication::sendPostedEvents(uiContext_.get(), QEvent::MetaCall);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }
    // Closed only after the thread has ended, so Execute never reads a closed own slot.
    slot_.CloseOwn();
    slot_.ClosePeer();
}

void TUpdaterControl::SetIndex(uint8_t index) {
    index_ = index;
}

std::string TUpdaterControl::ControlSlotName(uint8_t index) {
    return "UpdaterControl" + std::to_string(index);
}

std::string TUpdaterControl::StatusSlotName(uint8_t index) {
    return "UpdaterStatus" + std::to_string(index);
}

void TUpdaterControl::SetSide(bool updater) {
    updaterSide_ = updater;
    // Uses index_ as it is now, so SetIndex must come first. With index 1 on the updater side, the
    // own slot is "UpdaterControl1" and the peer is "UpdaterStatus1"; the controller side gets the
    // reverse.
    const std::string control = ControlSlotName(index_);
    const std::string status = StatusSlotName(index_);
    slot_.SetOwnName(updater ? control : status);
    slot_.SetPeerName(updater ? status : control);
}

bool TUpdaterControl::OpenPeer() {
    return slot_.OpenPeer();
}

bool TUpdaterControl::Start() {
    const bool created = slot_.CreateOwn();
    // The thread starts even when CreateOwn fails, and a second Start only retries the slot
    // creation, because a running thread stays joinable.
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
    return created;
}

int64_t TUpdaterControl::Now() const {
    if (clock_)
        return clock_();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool TUpdaterControl::SendEvent(uint8_t type) {
    return Send(BuildRemoteRecord(type, 0), std::nullopt);
}

bool TUpdaterControl::SendProgress(uint8_t bar, uint8_t percent) {
    // The percent goes as one raw byte. Bar 0 uses position slot 0 and every other bar number
    // shares slot 1, so bars 1 and 2 replace each other's waiting position.
    const char byte = static_cast<char>(percent);
    return Send(BuildRemoteRecord(kRemoteProgress, bar, std::string_view(&byte, 1)),
                static_cast<uint8_t>(bar == 0 ? 0 : 1));
}

bool TUpdaterControl::SendText(std::string_view text) {
    bool all = true;
    for (std::string& line : BuildTextRecords(text))
        all = Send(std::move(line), std::nullopt) && all;
    return all;
}

bool TUpdaterControl::Send(std::string record, std::optional<uint8_t> bar) {
    std::lock_guard<std::mutex> lock(sendLock_);
    // Lets the return tell whether this very call lost anything, by a cap drop or a give-up.
    const size_t lostBefore = lost_;
    if (bar) {
        // Only the latest position counts: an older one that still waits is replaced.
        position_[*bar] = std::move(record);
    } else {
        waitingBytes_ += record.size();
        waiting_.push_back(std::move(record));
        // The newest record is always kept, even if it alone exceeds the cap. With 10 MiB waiting,
        // adding 7 MiB gives 17 MiB, which is over 16 MiB, so the 10 MiB record is dropped,
        // counted in lost_, and Send returns false.
        while (waitingBytes_ > kMaxHeldBytes && waiting_.size() > 1) {
            waitingBytes_ -= waiting_.front().size();
            waiting_.pop_front();
            ++lost_;
        }
    }
    // False when the peer is gone (everything waiting was dropped) or when this call lost a
    // record.
    return PumpLocked() && lost_ == lostBefore;
}

bool TUpdaterControl::PumpLocked() {
    // Texts and events first, in order; the bars' positions after them.
    while (!waiting_.empty()) {
        // Stops at the first Full and leaves the rest in order. Bar positions are tried only once
        // the queue is empty, so a position never overtakes a text queued before it.
        switch (slot_.Send(waiting_.front())) {
            case TMailSlot::TSend::Sent:
                waitingBytes_ -= waiting_.front().size();
                waiting_.pop_front();
                stuckSince_ = 0;
                ++sent_;
                break;
            case TMailSlot::TSend::Full: {
                // The patience counts from the first text or event that found no room: a
                // controller paused while only the bars move loses nothing that matters.
                const int64_t now = Now();
                // With kPatienceMs 5000, a first Full at 1000 sets stuckSince_ to 1000. A Full at
                // 6000 or later gives everything up, and any successful send sets stuckSince_ back
                // to 0.
                if (stuckSince_ == 0)
                    stuckSince_ = now;
                else if (now - stuckSince_ >= kPatienceMs)
                    GiveUpLocked();
                return true;
            }
            case TMailSlot::TSend::Gone:
                DropWaitingLocked();
                return false;
        }
    }
    for (std::optional<std::string>& position : position_) {
        if (!position)
            continue;
        switch (slot_.Send(*position)) {
            case TMailSlot::TSend::Sent:
                position.reset();
                stuckSince_ = 0;
                ++sent_;
                break;
            // A full slot for a position leaves stuckSince_ as it is: positions never start the
            // patience.
            case TMailSlot::TSend::Full:
                return true;
            case TMailSlot::TSend::Gone:
                DropWaitingLocked();
                return false;
        }
    }
    return true;
}

void TUpdaterControl::GiveUpLocked() {
    // The peer has taken nothing for that long: what waits is given up, and so is whatever
    // finds it still full, until it takes something again (stuckSince_ stays).
    lost_ += waiting_.size();
    waiting_.clear();
    waitingBytes_ = 0;
    position_[0].reset();
    position_[1].reset();
}

void TUpdaterControl::DropWaitingLocked() {
    // Nobody to send to: nothing is lost that anyone could have read.
    waiting_.clear();
    waitingBytes_ = 0;
    position_[0].reset();
    position_[1].reset();
    stuckSince_ = 0;
}

bool TUpdaterControl::Pump() {
    std::lock_guard<std::mutex> lock(sendLock_);
    // The result of PumpLocked is ignored. The return only tells whether anything still waits, so
    // after the peer has gone (everything dropped) it is true.
    PumpLocked();
    return waiting_.empty() && !position_[0] && !position_[1];
}

void TUpdaterControl::Flush() {
    // Ends once nothing waits, or the peer has gone, or it has taken nothing for kPatienceMs.
    size_t sent = 0;
    int64_t since = 0;
    while (!Pump()) {
        {
            std::lock_guard<std::mutex> lock(sendLock_);
            const int64_t now = Now();
            // since restarts whenever sent_ has changed since the last pass, meaning the peer took
            // something. A peer taking one record a second keeps Flush going, while one taking
            // nothing for 5000 ms ends it with GiveUpLocked.
            if (since == 0 || sent != sent_) {
                sent = sent_;
                since = now;
            } else if (now - since >= kPatienceMs) {
                GiveUpLocked();
                return;
            }
        }
        // Sleeps outside the lock, so sends from other threads are not held up between retries.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

size_t TUpdaterControl::Waiting() const {
    std::lock_guard<std::mutex> lock(sendLock_);
    return waiting_.size();
}

size_t TUpdaterControl::Lost() const {
    std::lock_guard<std::mutex> lock(sendLock_);
    return lost_;
}

bool TUpdaterControl::AllHandled() const {
    if (slot_.HasWaiting() || reading_)
        return false;
    // received_ is filled by the polling thread, hence the lock.
    std::lock_guard<std::mutex> lock(receivedLock_);
    return received_.empty();
}

void TUpdaterControl::Execute() {
    std::string message;
    while (!terminated_) {
        // Set before the read, so AllHandled never sees an empty slot, a clear flag and an empty
        // received_ while a message is between them.
        reading_ = true;
        if (!slot_.Read(message)) {
            reading_ = false;
            // Idle passes also retry sending. The wait is kPollMs (50 ms) when nothing waits, and
            // kRetryMs (10 ms) while records still wait for room.
            slot_.WaitReadable(Pump() ? kPollMs : kRetryMs);
            continue;
        }
        if (updaterSide_) {
            Guarded([this, &message] {
                // message is captured by reference, and Read reuses the same string for the next
                // message.
                RunOnThreadOf(uiContext_.get(), [this, &message] { Step(message); });
            });
        } else {
            bool post = false;
            {
                std::lock_guard<std::mutex> lock(receivedLock_);
                receivedBytes_ += message.size();
                received_.push_back(std::move(message));
                // A controller that cannot keep up for that long loses the oldest.
                while (receivedBytes_ > kMaxHeldBytes && received_.size() > 1) {
                    receivedBytes_ -= received_.front().size();
                    received_.pop_front();
                }
                // At most one StepReceived is queued at a time. StepReceived clears the flag under
                // the same lock only when it finds received_ empty, so a message added after that
                // check posts a new one.
                post = !stepPosted_;
                stepPosted_ = true;
            }
            if (post && uiContext_)
                QMetaObject::invokeMethod(
                    uiContext_.get(), [this] { StepReceived(); }, Qt::QueuedConnection);
            else if (post)
                StepReceived();
        }
        reading_ = false;
    }
    // The destructor waits for this flag before joining.
    threadDone_ = true;
}

void TUpdaterControl::StepReceived() {
    // Takes one message at a time under the lock and runs Step without it, so the polling thread
    // can keep appending. It drains until empty, including messages that arrive meanwhile.
    for (;;) {
        std::string message;
        {
            std::lock_guard<std::mutex> lock(receivedLock_);
            if (received_.empty()) {
                stepPosted_ = false;
                return;
            }
            message = std::move(received_.front());
            received_.pop_front();
            receivedBytes_ -= message.size();
        }
        Guarded([this, &message] { Step(message); });
    }
}

void TUpdaterControl::Step(const std::string& message) {
    HexRecord record;
    // Receive runs before the terminated_ check, so the receive text still takes the message
    // during shutdown; only the handler call is skipped.
    if (!receiver_.Receive(message, record) || terminated_ || !OnRecord)
        return;
    OnRecord(*this, record.Type, record.Count, record.Data, record.Address);
}
