#pragma once
// The remote-control channel of the program: the program (the updater side) reads
// "UpdaterControl<n>" and writes "UpdaterStatus<n>"; its controller, the same class with the
// side flag cleared, reads and writes the other two. n is the remote index in decimal.
//
// A thread polls the own slot every 50 ms and reads the messages waiting there back to back.
// Each message is handed to the thread of the application object (the UI thread), which adds
// it to the receive text and takes at most one record from it (TRecordReceiver); the thread
// waits meanwhile. Records of types 0 to 6 go to OnRecord there: on the updater side 4 and 5
// act as a click on Start, 6 as a click on Quit; on the controller side 0, 1 and 3 carry the
// progress, the texts and the end of each run.
//
// No widget types: the program and the command-line tools (QCoreApplication) both use it.
// Without an application object the handler runs on the polling thread instead.
//
// Threads: construct, send and destroy on the UI thread. Never destroy the object from inside
// its own OnRecord (post the work instead): the thread is waiting for that very call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "remote/MailSlot.h"
#include "remote/RecordReceiver.h"

class QObject;

class TUpdaterControl {
  public:
    // sender, record type, data byte count, data bytes, address.
    using TRecordHandler = std::function<void(TUpdaterControl& sender, uint8_t type, uint8_t count,
                                              const uint8_t* data, uint16_t address)>;

    static constexpr uint8_t kDefaultIndex = 1;
    static constexpr int kPollMs = 50;

    // The thread is not started yet (Start does that).
    TUpdaterControl();
    // Ends the thread (a hand-off under way is served, its record no longer handled), then
    // closes both slots.
    ~TUpdaterControl();
    TUpdaterControl(const TUpdaterControl&) = delete;
    TUpdaterControl& operator=(const TUpdaterControl&) = delete;

    // Set the index before the side; both only before the slots are open.
    void SetIndex(uint8_t index);
    uint8_t Index() const { return index_; }
    // Names the two slots after the side and the index.
    void SetSide(bool updater);
    // The slot the program reads, and the one it writes, for a remote index.
    static std::string ControlSlotName(uint8_t index);
    static std::string StatusSlotName(uint8_t index);

    // Prepares the writes to the peer slot; true when the peer listens now. Writes reach a
    // peer that starts listening later as well.
    bool OpenPeer();
    // Creates the own slot and starts the thread (in either case); false when the slot could
    // not be created, with the reason in Error().
    bool Start();
    const std::string& Error() const { return slot_.Error(); }
    // Whether a live process has the peer slot open now.
    bool PeerListening() const { return slot_.PeerListening(); }
    TMailSlot& MailSlot() { return slot_; }

    // Sending returns whether the peer slot took every record (the program has no use for
    // it: a failed write is ignored).
    // A record of type with address 0 and no data.
    bool SendEvent(uint8_t type);
    // A progress record: address = bar, data = the percent as one byte.
    bool SendProgress(uint8_t bar, uint8_t percent);
    // Text records: one for a text of up to 255 bytes, else pieces of 255 in order, every one
    // but the last with the address kTextContinued.
    bool SendText(std::string_view text);

    // UI thread: every message that had reached the own slot has been through the record step.
    // Once the peer has gone, this tells that all it sent has been handled.
    // The slot is looked at first: the polling thread may take the last message between the
    // two reads, and reading_ then stays set until its step has run on this thread.
    bool AllHandled() const { return !slot_.HasWaiting() && !reading_; }

    // Bytes of the receive text being held (UI thread).
    size_t HeldBytes() const { return receiver_.Text().size(); }

    TRecordHandler OnRecord;

  private:
    void Execute();
    // UI thread: one received message through the record step.
    void Step(const std::string& message);

    uint8_t index_ = kDefaultIndex;
    TMailSlot slot_;
    TRecordReceiver receiver_;
    std::unique_ptr<QObject> uiContext_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> threadDone_{false};
    std::atomic<bool> reading_{false};  // a message is being read or handed over
    std::thread thread_;
};
