#pragma once
// The meeting point between the device link and the managers: everything the device sends is
// collected into one growing text, which the managers search for the replies they expect or
// cut into CR-terminated lines that become records; outgoing text goes through here too.
//
// Threads: the buffer is created on the UI thread, where the driver delivers received text
// (OnDriverData); every other operation is for the sequencer thread. The text is guarded by
// its own lock for every read and write, sends are serialised by a second lock, and
// DataArrived is set by the receiving side and reset by the waiting side only.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/ComDriverUpdater.h"
#include "platform/ManualResetEvent.h"
#include "programming/IntelHex.h"

class TCombuffer {
  public:
    // Progress callbacks (bar index, value); bound by the sequencer to its progress setters.
    using TProgressEvent = std::function<int(int index, int value)>;

    explicit TCombuffer(TComDriverOptions driverOptions = {});
    // Closes the link (connection type ctNONE), then frees the driver.
    ~TCombuffer();
    TCombuffer(const TCombuffer&) = delete;
    TCombuffer& operator=(const TCombuffer&) = delete;

    std::string GetText();
    void SetText(const std::string& text);
    void Clear() { SetText(std::string()); }
    void Append(const std::string& text);
    // 1-based position of the first occurrence of pattern, 0 when absent. When absent and wait
    // is set, waits up to 1 ms for DataArrived (and resets it when it came), spinning first
    // while a send is recent; the answer is the one found before the wait.
    int Find(const std::string& pattern, bool wait);
    // The text is not empty; the same wait as Find.
    bool HasData(bool wait);
    // count characters from the 1-based start (a start below 1 counts as 1).
    std::string Copy(int start, int count);
    // Removes count characters from the 1-based start; nothing for a start outside the text.
    void Delete(int start, int count);

    // Hands the text unchanged to the driver, which sends only in raw mode on an open link.
    void SendRaw(const std::string& text);
    // The text followed by CR.
    void SendLine(std::string_view text);

    // Takes the first CR-terminated line off the text and reads it: ".1" or ".0" before the CR
    // gives an acknowledgement record (types 0x14 and 0x12); otherwise a valid record from the
    // first ":" is decoded into LastRecord. Progress records 0x24 and 0x25 move bar 0 and give
    // false; invalid or other lines give false. False, text untouched, when no line is complete.
    bool ReceiveRecord(bool wait);

    // Handler of the driver's OnDataArrived (driver's thread).
    void OnDriverData(TComDriver& sender);

    TComDriverUpdater& Driver() { return *driver_; }
    // How many times the device's bytes have arrived: whoever waits for a device tells a silent
    // one by this count standing still.
    uint64_t Arrivals() const { return arrivals_; }
    TEvent& DataArrived() { return dataArrived_; }

    // The last record taken by ReceiveRecord or built from a short reply.
    HexRecord LastRecord;
    TProgressEvent OnProgressMax;
    TProgressEvent OnProgressPos;

  private:
    void WaitForData(bool wait);
    bool SpinForData();
    void SetShortReply(uint8_t type);

    std::mutex receiveLock_;
    std::mutex sendLock_;
    TEvent dataArrived_;
    // A reply that comes within a moment of the send (a device on the network) is caught by a
    // short spin: blocking would cost the waiting thread a wake-up on every round trip, the
    // larger part of it when one record is in flight. Links that answer slower never spin.
    std::atomic<int64_t> lastSendNs_{0};
    std::atomic<int64_t> lastReplyDelayNs_{0};
    std::atomic<bool> awaitingReply_{false};
    std::atomic<uint64_t> arrivals_{0};
    std::string text_;
    std::unique_ptr<TComDriverUpdater> driver_;
};
