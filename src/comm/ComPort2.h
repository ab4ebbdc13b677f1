#pragma once
// One RS232 port: opened exclusively, configured, written to, and every received block of
// bytes handed to ReceiveCallBack on the UI thread (Qt's main thread).
//
// Port names are "COM1", "COM2", ...; the device a name stands for comes from the serial
// device map (see SerialDeviceMap.h). A reader thread (TCommThread) waits on the device and
// hands each event to the UI thread, where the bytes are read and delivered; it blocks until
// the UI thread has handled the event, so one event is handled at a time.
//
// Threads: Open, Close, ResetLine, SetBaud and the configuration fields belong to the owner
// (normally the UI thread; Close and SetBaud may also come from a worker thread). Write, the
// modem-line operations and Opened() may be called from any thread; writes from several
// threads at once are not interleaved byte by byte but their order is the callers' business.
// A Write that waits for room does not hold up the owner: Close ends the wait.
// Close may be called from inside ReceiveCallBack or a line event (the port then finishes the
// current delivery and stops); destroying the port from inside them is not allowed.
//
// When the device goes away while open (a USB adapter pulled out, the far end of a
// pseudo-terminal closed) the port closes itself on the UI thread, fires OnPortClose, and
// later writes are dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/SerialDeviceMap.h"  // EnumComPorts

class TComPort2;
class TCommThread;

// Errors of the serial port component: a port that cannot be opened or configured, a bad
// terminator text.
class EComError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Ordinal values are the device settings' own (0..4, 0..2, 0..1).
enum TParity : uint8_t { ptNONE = 0, ptODD = 1, ptEVEN = 2, ptMARK = 3, ptSPACE = 4 };
enum TStopBit : uint8_t { sbONE = 0, sbONE5 = 1, snTWO = 2 };
enum TReceiveMode : uint8_t { rmRAW = 0, rmTERM = 1 };

using TNotifyEvent = std::function<void(TComPort2* sender)>;
using TReceiveProc = std::function<void(const std::string& Data)>;
using TStatusChanged = std::function<void(bool Status)>;

class TComPort2 {
  public:
    static constexpr uint32_t kDefaultQueueSize = 262144;

    TComPort2();
    ~TComPort2();
    TComPort2(const TComPort2&) = delete;
    TComPort2& operator=(const TComPort2&) = delete;

    // Port name, e.g. "COM1", looked up in the serial device map at Open.
    std::string Port;
    // Stored values: a change while open takes effect at the next Open.
    uint8_t DataBits = 8;  // 5 to 8
    TParity Parity = ptNONE;
    TStopBit StopBits = sbONE;  // sbONE5 is the two-stop-bit setting (1.5 bits with 5 data bits)
    // Receive queue size: kept for the settings' sake, the kernel's tty buffer has its own.
    uint32_t WinQSizeIn = kDefaultQueueSize;
    // Most bytes waiting to be sent; a Write that does not fit waits for room.
    uint32_t WinQSizeOut = kDefaultQueueSize;
    TReceiveMode ReceiveMode = rmTERM;

    // Events. Assign them while the port is closed; all are called on the UI thread, except
    // that without a QCoreApplication received data is delivered on the reader thread.
    TNotifyEvent OnPortOpen;   // after a successful Open
    TNotifyEvent OnPortClose;  // after a Close, also when the port closed itself
    TReceiveProc ReceiveCallBack;
    // Modem-line changes with the line's new state. The lines are sampled every 50 ms while
    // at least one of these is assigned at Open and the device reports its lines.
    TStatusChanged OnCTSChanged;
    TStatusChanged OnDSRChanged;
    TStatusChanged OnRingChanged;
    TStatusChanged OnRLSDChanged;
    // Kept for completeness: line errors are not watched, so it is never called.
    TNotifyEvent OnError;

    // Opens and configures the device and starts the reader. Does nothing when already open.
    // Throws EComError "TCOMPORT : cannot open <Port>\r\n<system error text>" when the name is
    // not in the device map, the device cannot be opened (missing, in use by another program
    // or another TComPort2) or refuses the line settings; the port then stays closed.
    void Open();
    // Stops the reader and waits for it, then fires OnPortClose. Does nothing when closed.
    void Close();
    bool Opened() const { return Opened_.load(); }

    // Line speed in bits per second. Setting it stores it and, when open, applies it at once;
    // false when the open device refused it (the stored value is kept for the next Open).
    // Supported: the standard rates 50 to 4000000 (9600, 19200, 38400, 57600, 115200, ...).
    uint32_t Baud() const {
        std::lock_guard<std::mutex> lock(Lock_);
        return Baud_;
    }
    bool SetBaud(uint32_t baud);

    // Discards both queues (kernel and our transmit queue) and drops DTR and RTS, if open.
    void ResetLine();

    // Queues all bytes of data for sending (the bytes are copied). Returns at once while the
    // transmit queue has room; otherwise it first waits for room as long as the device keeps
    // taking bytes. False when the port is closed or closes meanwhile, the device has gone, or
    // it took nothing for StallTime(); the port then counts the device as gone and closes.
    bool Write(const std::string& data);
    // Waits as Write does until count bytes fit in the transmit queue; false as Write.
    bool WaitForRoom(size_t count);
    // How long a writer waits for the device to take any byte: StallMs, plus twice the time
    // the kernel's transmit buffer takes to go out at the current speed.
    std::chrono::milliseconds StallTime() const;
    uint32_t StallMs = 5000;

    // State 1 raises the line, 0 drops it, anything else does nothing. False when closed, for
    // other states, or when the device has no modem lines (pseudo-terminals).
    bool SetDTR(int state);
    bool SetRTS(int state);
    // The current line state; false when closed or when the lines cannot be read.
    bool GetCTS() const;
    bool GetDSR() const;
    bool GetRing() const;
    bool GetRLSD() const;

    // Text form of the rmTERM end marker: "#" then the decimal code of each byte ("#13#10").
    std::string Terminator() const;
    // Throws EComError "Illegal terminator String.\rformat : #<asciicode>#<asciicode>#<...>\r
    // example: #13#10" when a part is not a number (the terminator becomes CR LF), and
    // "Terminator String cannot be empty!" when no byte results (it is then empty, and nothing
    // is delivered in rmTERM until a valid one is set).
    void SetTerminator(const std::string& text);
    const std::string& TerminatorBytes() const { return Terminator_; }

    // Bytes received in rmTERM and not yet delivered.
    const std::string& PendingText() const { return PendingText_; }

  private:
    void HandleBytesQueued(TCommThread* reader, size_t count);
    void HandleLineEvents(uint32_t mask, uint32_t status);
    void HandleVanished();
    bool ModemStatus(uint32_t* status) const;
    bool ModemLine(int state, int line);
    void RoomChanged();
    std::chrono::milliseconds StallTimeAt(uint32_t baud) const;
    // What a user who is refused access to devicePath can do about it.
    static std::string PermissionHint(const std::string& devicePath);
    [[noreturn]] void ThrowOpenError(int error, const std::string& devicePath = {});

    uint32_t Baud_ = 9600;
    std::string Terminator_ = "\r\n";
    std::string PendingText_;
    std::atomic<bool> Opened_{false};
    // Guards Thread_ between the owner's Open/Close and writers on other threads.
    mutable std::mutex Lock_;
    std::unique_ptr<TCommThread> Thread_;
    // Counts the events a writer waiting for room wakes for: bytes taken, the port closed.
    std::mutex RoomLock_;
    std::condition_variable RoomSignal_;
    uint64_t RoomEvents_ = 0;
};
