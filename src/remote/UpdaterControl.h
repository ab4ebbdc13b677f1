#pragma once
// The remote-control channel of the program: the program (the updater side) reads
// "UpdaterControl<n>" and writes "UpdaterStatus<n>"; its controller, the same class with the
// side flag cleared, reads and writes the other two. n is the remote index in decimal.
//
// A thread polls the own slot every 50 ms and reads the messages waiting there back to back.
// Each message goes to the thread of the application object (the UI thread), which adds it to
// the receive text and takes at most one record from it (TRecordReceiver). On the updater side
// the thread waits for that step; on the controller side it does not: it goes on reading into
// memory, so that a controller whose UI thread is held up (its output blocked) never lets the
// slot fill. Records of types 0 to 6 go to OnRecord there: on the updater side 4 and 5 act as a
// click on Start, 6 as a click on Quit; on the controller side 0, 1 and 3 carry the progress,
// the texts and the end of each run.
//
// Sending never waits. Texts and events are kept in order until the peer slot takes them: a
// peer that pauses (stopped, or busy) loses none of them unless it leaves one waiting for
// kPatienceMs. Progress records are the ones given up when the slot is full: the latest
// position of each bar goes once there is room, after the texts queued before it. The thread
// retries what waits; destruction waits for it while the peer takes something at least every
// kPatienceMs. A slot that is missing, or that nobody reads, loses what is sent at once.
//
// No widget types: the program and the command-line tools (QCoreApplication) both use it.
// Without an application object the handler runs on the polling thread instead.
//
// Threads: construct, send and destroy on the UI thread. Never destroy the object from inside
// its own OnRecord (post the work instead): the thread may be waiting for that very call.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // A steady clock in milliseconds.
    using TClock = std::function<int64_t()>;

    static constexpr uint8_t kDefaultIndex = 1;
    static constexpr int kPollMs = 50;
    // While records wait for room, the thread tries again this often.
    static constexpr int kRetryMs = 10;
    // Texts and events that wait are given up when the peer slot has taken nothing for this
    // long since the first of them found no room.
    static constexpr int64_t kPatienceMs = 5000;
    // Records waiting for room, and (controller side) messages read but not yet handled, are
    // held up to this many bytes each; beyond it the oldest are dropped.
    static constexpr size_t kMaxHeldBytes = 16 * 1024 * 1024;

    // The thread is not started yet (Start does that).
    TUpdaterControl();
    // Waits for the records still waiting (kPatienceMs at most), ends the thread (a hand-off
    // under way is served, its record no longer handled), then closes both slots.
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
    // Replaces the clock of the patience (tests); before Start.
    void SetClock(TClock clock) { clock_ = std::move(clock); }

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

    // Sending returns false when the record is lost: no peer slot, nobody reads it, or it has
    // taken nothing for kPatienceMs. True when it went, or waits for room (the program has no
    // use for it: a lost record is ignored).
    // A record of type with address 0 and no data.
    bool SendEvent(uint8_t type);
    // A progress record: address = bar, data = the percent as one byte.
    bool SendProgress(uint8_t bar, uint8_t percent);
    // Text records: one for a text of up to 255 bytes, else pieces of 255 in order, every one
    // but the last with the address kTextContinued.
    bool SendText(std::string_view text);
    // Tries again what waits for room; true when nothing waits any more.
    bool Pump();
    // Waits until nothing waits for room, or what waits is lost; kPatienceMs at most after the
    // peer's last taken record.
    void Flush();
    // Texts and events waiting for room, and those given up so far.
    size_t Waiting() const;
    size_t Lost() const;

    // UI thread: every message that had reached the own slot has been through the record step.
    // Once the peer has gone, this tells that all it sent has been handled.
    // The slot is looked at first: the polling thread may take the last message between the
    // reads, and reading_ then stays set until the message is in received_ or its step has run.
    bool AllHandled() const;

    // Bytes of the receive text being held (UI thread).
    size_t HeldBytes() const { return receiver_.Text().size(); }

    TRecordHandler OnRecord;

  private:
    // A record to send: kept (texts, events) or a bar's position.
    bool Send(std::string record, std::optional<uint8_t> bar);
    // Under sendLock_: sends what waits, in order; false when the peer is gone.
    bool PumpLocked();
    void DropWaitingLocked();
    void GiveUpLocked();
    int64_t Now() const;
    void Execute();
    // Controller side, UI thread: the messages read so far through the record step.
    void StepReceived();
    // UI thread: one received message through the record step.
    void Step(const std::string& message);

    uint8_t index_ = kDefaultIndex;
    bool updaterSide_ = true;
    TMailSlot slot_;
    TRecordReceiver receiver_;
    std::unique_ptr<QObject> uiContext_;
    TClock clock_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> threadDone_{false};
    std::atomic<bool> reading_{false};  // a message is being read or handed over

    // Sending: records waiting for room, in order, and the latest position of each bar.
    mutable std::mutex sendLock_;
    std::deque<std::string> waiting_;
    size_t waitingBytes_ = 0;
    std::optional<std::string> position_[2];
    int64_t stuckSince_ = 0;  // when a waiting text or event first found no room, else 0
    size_t sent_ = 0;
    size_t lost_ = 0;

    // Controller side: messages read and not yet through the record step.
    mutable std::mutex receivedLock_;
    std::deque<std::string> received_;
    size_t receivedBytes_ = 0;
    bool stepPosted_ = false;

    std::thread thread_;
};
