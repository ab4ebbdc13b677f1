#pragma once
// The reader of one open serial device, used by TComPort2 only.
//
// It owns the device file, opened exclusively and without becoming the controlling
// terminal, and a thread that waits with poll() on the device and on a wake-up eventfd.
// Every event (bytes received, modem lines changed, device gone) is handed to the UI thread
// (Qt's main thread), where DispatchEvents runs, and the thread waits until it has run: the
// UI thread alone reads received bytes and calls the port's handlers, one event at a time.
// The hand-off can be called off: a stop request releases the waiting thread, a dispatch not
// yet begun is skipped, so the UI thread can close the port while an event for it is queued,
// and the port can be closed from inside one of its own handlers.
//
// Bytes to send go straight to the device when it takes them; the rest waits in a transmit
// queue that the thread drains whenever the device can take more, so WriteBytes never blocks.

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "comm/ComPort2.h"

// Event bits handed to DispatchEvents, numbered like the serial events they stand for.
constexpr uint32_t kEvRxChar = 0x0001;
constexpr uint32_t kEvCTS = 0x0008;
constexpr uint32_t kEvDSR = 0x0010;
constexpr uint32_t kEvRLSD = 0x0020;
constexpr uint32_t kEvErr = 0x0080;
constexpr uint32_t kEvRing = 0x0100;
constexpr uint32_t kEvVanished = 0x10000;  // the device went away (hang-up, I/O error)

// Modem status bits (lines that are on).
constexpr uint32_t kMsCTS = 0x10;
constexpr uint32_t kMsDSR = 0x20;
constexpr uint32_t kMsRing = 0x40;
constexpr uint32_t kMsRLSD = 0x80;

struct TLineSettings {
    uint32_t Baud = 9600;
    uint8_t DataBits = 8;
    TStopBit StopBits = sbONE;
    TParity Parity = ptNONE;
};

class TCommThread {
  public:
    // Opens and prepares the device (binary mode, 9600 baud, 8 data bits, even parity, one
    // stop bit, queues purged, DTR and RTS dropped). Check Valid(); OpenError() tells why not.
    explicit TCommThread(const std::string& devicePath);
    // Stops the thread if it runs and closes the device.
    ~TCommThread();
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;

    bool Valid() const { return Fd_ >= 0; }
    int OpenError() const { return OpenError_; }

    // Gets the device's termios, computes the new one, sets it: 0 or the errno.
    int ApplySettings(const TLineSettings& settings);
    // Only the speed, other settings as they are.
    int ApplyBaud(uint32_t baud);
    // The termios for settings, starting from current: binary, no flow control, no parity
    // checking, no modem control of the open. 0, or EINVAL for a speed, data-bit count,
    // parity or stop-bit value the line cannot take.
    static int BuildTermios(const termios& current, const TLineSettings& settings, termios* out);
    // The speed constant of a rate; 0 (B0) when the rate is not one of the standard ones.
    static speed_t SpeedOf(uint32_t baud);

    // Discards received and unsent bytes and drops DTR and RTS.
    void ResetLine();
    // Most bytes the transmit queue holds.
    void SetTransmitLimit(size_t bytes) { TxLimit_ = bytes; }
    // Sample the modem lines while running and report their changes.
    void SetWatchLines(bool watch) { WatchLines_ = watch; }

    // Starts the thread (once).
    void Start();
    // Signals the thread to end and calls off a hand-off not yet begun; does not wait.
    void RequestStop();
    // RequestStop, waits for the thread and for a dispatch under way on another thread, then
    // closes the device. Safe to call from inside DispatchEvents and more than once.
    void Shutdown();
    // Frees a shut-down reader; when called from inside its own DispatchEvents, the object
    // lives on until that dispatch has returned.
    static void Dispose(std::unique_ptr<TCommThread> thread);

    // UI thread: reports queued bytes, then line changes, then a vanished device.
    void DispatchEvents();
    // Up to count received bytes; returns how many were read (0 once the device is closed).
    size_t ReadBytes(char* buffer, size_t count);
    // Queues all bytes or none: false when the device is closed or gone, or the transmit
    // queue already holds bytes and has no room for them (an empty queue takes any text).
    bool WriteBytes(const char* buffer, size_t count);
    // Whether WriteBytes would take count bytes now: the queue is empty or they fit.
    bool HasRoom(size_t count);
    // Sends what the transmit queue holds as far as the device takes it now; false when the
    // device has gone. The thread does it whenever the device can take more; a writer waiting
    // for room does it too, so that it does not depend on the thread, which may be waiting for
    // the UI thread.
    bool FlushTransmit();
    // Bytes the device has taken from the transmit queue so far.
    uint64_t BytesFlushed() const { return BytesFlushed_.load(); }
    // The device has taken nothing for too long: the thread reports it gone (OnVanished).
    void ReportStalled();

    // The kMs* bits of the lines that are on; false when the device cannot report them.
    bool ModemStatus(uint32_t* status) const;
    // The kEv* bits of the lines that differ between two samples of the modem status.
    static uint32_t LineEventsOf(uint32_t before, uint32_t now);
    // Raises (on) or drops the TIOCM_* lines; false when the device has no such lines.
    bool SetModemLines(int lines, bool on);

    std::function<void(size_t count)> OnBytesQueued;
    std::function<void(uint32_t mask, uint32_t status)> OnLineEvents;
    std::function<void()> OnVanished;
    // Called whenever the device has taken queued bytes (on the thread, or on a writer).
    std::function<void()> OnTransmitProgress;

  private:
    struct HandOffState;

    void Execute();
    // Runs DispatchEvents on the UI thread and waits; false when a stop was requested.
    bool HandOff(const std::shared_ptr<HandOffState>& state);
    static void RunDispatch(const std::shared_ptr<HandOffState>& state, TCommThread* self);
    bool TransmitPending();
    void CloseDevice();

    int Fd_ = -1;
    bool ClearExclusive_ = false;  // the exclusive mode is ours to clear at the close
    int OpenError_ = 0;
    int WakeFd_ = -1;
    std::thread Thread_;
    std::shared_ptr<HandOffState> State_;

    // Set by the thread before a hand-off, read by DispatchEvents while the thread waits.
    uint32_t EventMask_ = 0;
    uint32_t ModemStatus_ = 0;
    bool WatchLines_ = false;

    // Bytes the thread had to read to tell data from a hang-up; delivered before the device's.
    std::mutex RxLock_;
    std::string RxCarry_;

    std::mutex TxLock_;
    std::string TxQueue_;
    size_t TxLimit_ = TComPort2::kDefaultQueueSize;
    std::atomic<bool> Stalled_{false};
    std::atomic<uint64_t> BytesFlushed_{0};
};
