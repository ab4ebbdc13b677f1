#include "remote/UpdaterControl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <chrono>
#include <exception>

#include "platform/HandOff.h"

TUpdaterControl::TUpdaterControl() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        uiContext_ = std::make_unique<QObject>();
        uiContext_->moveToThread(app->thread());
    }
}

TUpdaterControl::~TUpdaterControl() {
    terminated_ = true;
    if (thread_.joinable()) {
        // The thread may be waiting for a step handed to this thread right now: serve it (its
        // record is no longer handled), or both would wait for ever.
        const bool serve = uiContext_ && QThread::currentThread() == uiContext_->thread();
        while (!threadDone_) {
            if (serve)
                QCoreApplication::sendPostedEvents(uiContext_.get(), QEvent::MetaCall);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }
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
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
    return created;
}

bool TUpdaterControl::SendEvent(uint8_t type) {
    return slot_.Write(BuildRemoteRecord(type, 0));
}

bool TUpdaterControl::SendProgress(uint8_t bar, uint8_t percent) {
    const char byte = static_cast<char>(percent);
    return slot_.Write(BuildRemoteRecord(kRemoteProgress, bar, std::string_view(&byte, 1)));
}

bool TUpdaterControl::SendText(std::string_view text) {
    bool all = true;
    for (const std::string& line : BuildTextRecords(text))
        all = slot_.Write(line) && all;
    return all;
}

void TUpdaterControl::Execute() {
    std::string message;
    while (!terminated_) {
        reading_ = true;
        if (!slot_.Read(message)) {
            reading_ = false;
            slot_.WaitReadable(kPollMs);
            continue;
        }
        try {
            RunOnThreadOf(uiContext_.get(), [this, &message] { Step(message); });
        } catch (const std::exception& e) {
            // A handler's fault must not end the channel.
            qWarning("remote record handler failed: %s", e.what());
        } catch (...) {
            qWarning("remote record handler failed");
        }
        reading_ = false;
    }
    threadDone_ = true;
}

void TUpdaterControl::Step(const std::string& message) {
    HexRecord record;
    if (!receiver_.Receive(message, record) || terminated_ || !OnRecord)
        return;
    OnRecord(*this, record.Type, record.Count, record.Data, record.Address);
}
