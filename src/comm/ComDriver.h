#pragma once
// One link to the device over RS232, UDP or TCP, with a scrambled trace of every byte.
//
// Received text is handed upward in one of two modes: raw mode keeps it for ReadAll and fires
// OnDataArrived; report mode reads it as report lines (prefix + decimal number + CR LF) that
// update the device variables. A 1000 ms poll timer retries a failed TCP connection 10 s after
// the error and runs the presence poll of the subclass.
//
// Threads: the driver belongs to the thread that creates it (the UI thread, which must run a
// Qt event loop); its sockets, timer, receive handlers and events all live there. Sends (Send,
// SendRaw) run on the calling thread, whatever it is: they write straight to the system, on
// the serial port or on the driver's own duplicate of the socket's descriptor, under a send
// lock that also covers the Sent trace, so sends from all threads are traced and written in
// one order and a sender never waits for the UI thread. A serial send waits while the port's
// transmit queue is full, and is traced only once it fits. Opening and closing take the same lock
// around attaching and releasing that descriptor, so a send never writes to a descriptor that
// was closed (and maybe reused). Bytes a TCP socket cannot take at once wait in a backlog that
// the driver's thread drains, in order, before any later send. A send failure that closes the
// link is handed to the driver's thread. Every other public operation may also be called from
// another thread (the sequencer sets the baud rate, closes the link and drives the modem
// lines): the call is then run on the driver's thread with a blocking queued invocation, so
// those calls run one at a time in the order they reach the driver and the caller gets the
// result (or the exception) of the call. A thread that calls in must never be waited for by
// the driver's thread without that thread serving its events meanwhile (the program's
// shutdown waits for the sequencer while processing events); calls made on the driver's own
// thread run directly and never wait. The variable values are atomic and read without a
// hand-off.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/ComDriverTypes.h"
#include "comm/Variable.h"

class QObject;
class QSocketNotifier;
class QTcpSocket;
class QTimer;
class TComDriverTrace;
class TComPort2;

class TComDriver {
  public:
    static constexpr uint32_t kPollIntervalMs = 1000;
    static constexpr uint32_t kReconnectDelayMs = 10000;
    // Longest datagram the UDP endpoint takes; a longer one is discarded unread.
    static constexpr int64_t kMaxDatagram = 8192;
    // Most bytes read from a socket at once.
    static constexpr int64_t kIoBufferSize = 16383;
    // Text without a line end is kept in report mode only up to this many characters.
    static constexpr size_t kReportTail = 10;

    // Deletes trace files older than a day from the current directory and creates this
    // driver's trace there (throws std::runtime_error when it cannot be created).
    explicit TComDriver(TComDriverOptions options = {});
    virtual ~TComDriver();
    TComDriver(const TComDriver&) = delete;
    TComDriver& operator=(const TComDriver&) = delete;

    // Opens the link of ConnectionType: RS232 and UDP are open at once, TCP starts connecting
    // (true when the connect was started). ctNONE closes everything and gives false.
    bool Open();
    // The IPv4 address (host byte order) that a RemoteIP text stands for: a dotted address of
    // four decimal parts, leading zeros and all ("192.168.000.010" is 192.168.0.10); with
    // lookUpNames, a host name's first IPv4 address. Nothing for any other numeric form
    // (octal, hexadecimal, fewer parts, IPv6), which the socket layer would read otherwise.
    static std::optional<uint32_t> RemoteAddressOf(const std::string& text, bool lookUpNames);

    // Closes the link of ConnectionType (all three for ctNONE) and stops the poll timer. A TCP
    // connect still under way is cancelled.
    void Close();
    bool IsOpen();
    // Traces and sends the bytes as they are, when the link is open; on the calling thread.
    void Send(const std::string& text);
    // Send, in raw mode only.
    void SendRaw(const std::string& text);
    // Raw mode: the received text, which is then cleared. Report mode: empty, text kept.
    std::string ReadAll();

    // Setters close an open link (or cancel a TCP connect under way), store the value, fire
    // their event and reopen.
    void SetComPort(const std::string& name);
    void SetBaudRate(uint32_t rate);
    void SetConnectionType(TConnectionType type);
    void SetLocalPort(uint32_t port);
    void SetRemotePort(uint32_t port);
    void SetRemoteIP(const std::string& address);
    // Stores the mode and fires OnRawModeChanged; the link is not touched.
    void SetRawMode(bool raw);
    // True also marks the device as connected.
    void SetPollingSuspended(bool suspended);
    void SetAutoInitialize(bool on) { autoInitialize_ = on; }

    std::string ComPortName();
    uint32_t BaudRate() const { return baudRate_; }
    TConnectionType ConnectionType() const { return connectionType_; }
    bool RawMode() const { return rawMode_; }
    uint32_t LocalPort() const { return localPort_; }
    uint32_t RemotePort() const { return remotePort_; }
    std::string RemoteIP();
    bool PollingSuspended() const { return pollingSuspended_; }
    bool AutoInitialize() const { return autoInitialize_; }
    bool Connected() const { return connected_; }
    std::string LastReport();
    std::string LastCommand();
    // Received text not yet taken or parsed.
    std::string RxText();

    // Serial modem lines, forwarded to the port whatever the connection type.
    void SetDTR(int state);
    void SetRTS(int state);
    bool GetCTS();
    bool GetDSR();
    bool GetRing();
    bool GetRLSD();

    // Device variables and the presence poll; index arguments are positions in the list.
    virtual bool DecodeConnected(uint16_t value) = 0;
    virtual void RequestConnectionCheck() = 0;
    virtual bool ReadConnected() = 0;
    virtual void LinkLost() = 0;
    // Report mode only: sends the decimal value followed by the variable's command.
    virtual void SendValue(int index, uint32_t value);
    virtual uint16_t GetValue(int index);
    virtual void SetElement(int index, int element, uint16_t value);
    virtual uint16_t GetElement(int index, int element);
    virtual uint16_t GetMinValue(int index);
    virtual uint16_t GetMaxValue(int index);
    virtual uint16_t GetAuxValue(int index);
    virtual TVariable& GetVariable(int index);
    virtual void StartInitialization() = 0;
    virtual bool InitializationDone() = 0;
    // Report mode only: sends the variable's command.
    void SendQuery(int index);
    int VariableCount() const { return static_cast<int>(variables_.size()); }

    // One tick of the poll timer. Runs by itself every second while the timer is enabled,
    // unless the options asked for a manual timer; tests call it after moving their clock.
    void OnPollTimer();
    bool PollTimerEnabled() const { return pollTimerEnabled_; }
    uint32_t ReconnectDeadline() const { return reconnectDeadline_; }
    uint8_t PollState() const { return pollState_; }
    bool Connecting() const { return connecting_; }
    const std::string& TraceFileName() const;
    // Writes the traced bytes still held in memory to the trace file (any thread). The driver
    // does it itself every 100 ms while a link is open, when the link closes and at the end.
    void FlushTrace();
    // Empty unless a trace write failed (the trace then stops; the link goes on).
    std::string TraceError();

    // Events, called on the driver's thread. Assign them before the link is used.
    TDriverEvent OnDataArrived;  // text arrived (raw mode) or a report matched (report mode)
    TDriverEvent OnCommandSent;
    TDriverEvent OnConnectionTypeChanged;
    TDriverEvent OnRawModeChanged;
    TDriverEvent OnLocalPortChanged;
    TDriverEvent OnRemotePortChanged;
    TDriverEvent OnRemoteIPChanged;
    TVariableReceivingEvent OnVariableReceiving;
    TVariableEvent OnVariableChanged;
    TVariableEvent OnVariableReceived;
    TDriverEvent OnConnectionStateChanged;

  protected:
    // The subclass builds its variables with this, in list order, then links them.
    TVariable& AddVariable(const TVarDescriptor& descriptor);
    void LinkIndexVariables();
    // Runs call on the driver's thread and waits for it; directly when already there.
    void RunOnDriverThread(const std::function<void()>& call);
    // Queues call to run on the driver's thread after every call queued before it.
    void PostToDriverThread(std::function<void()> call);

  private:
    bool DoOpen();
    void DoClose();
    bool DoIsOpen() const;
    // Any thread.
    void DoSend(const std::string& text);
    // Driver's thread: the socket with this descriptor now carries the link of type.
    void AttachSend(TConnectionType type, intptr_t descriptor);
    // Driver's thread: sends stop and the duplicate descriptor is closed.
    void DetachSend();
    // Driver's thread: writes what the TCP backlog holds, as far as the socket takes it.
    void DrainBacklog();
    // Driver's thread: runs action unless the link was attached or released since generation.
    void ForLink(uint64_t generation, std::function<void()> action);
    template <class Store>
    void Reconfigure(Store store, const TDriverEvent& event);
    // Binds the UDP endpoint to LocalPort (exclusively, broadcast allowed); false when it
    // cannot be had.
    bool OpenUdp();
    void CloseUdp();
    bool ConnectTCP();
    void CreateTcpSocket();
    void EnablePollTimer(bool on);
    void RestartPollTimer();
    void PresencePollStep();
    void Deliver(TTraceSource source, std::string_view text);
    void ParseReports();
    void UpdateVariable(int index, uint32_t value);
    void OnSerialData(const std::string& block);
    void OnUdpRead();
    void OnTcpRead();
    void OnTcpConnected();
    void OnTcpError(QTcpSocket* socket);
    TVariable& VariableAt(int index) const;
    uint32_t Now() const { return tick_(); }

    TTickSource tick_;
    bool manualPollTimer_;
    std::unique_ptr<TComDriverTrace> trace_;
    std::string rxText_;
    std::unique_ptr<TComPort2> port_;
    // Qt objects live under context_, on the driver's thread.
    std::unique_ptr<QObject> context_;
    int udpFd_ = -1;  // the UDP endpoint while bound
    QSocketNotifier* udpReadable_ = nullptr;
    QTcpSocket* tcp_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    QTimer* traceTimer_ = nullptr;
    bool pollTimerEnabled_ = false;
    uint8_t pollState_ = 0;
    bool connecting_ = false;
    std::string comPortName_;
    std::atomic<uint32_t> baudRate_{9600};
    std::atomic<TConnectionType> connectionType_{ctNONE};
    std::atomic<bool> rawMode_{false};
    std::atomic<uint32_t> localPort_{10000};
    std::atomic<uint32_t> remotePort_{10500};
    std::string remoteIP_ = "192.168.0.10";
    bool prevConnected_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> pollingSuspended_{false};
    std::atomic<bool> autoInitialize_{true};
    std::string lastReport_;
    std::string lastCommand_;
    std::vector<std::unique_ptr<TVariable>> variables_;
    uint32_t reconnectDeadline_ = 0;

    // Sending, guarded by sendLock_. The descriptor is the driver's own duplicate, so that a
    // socket Qt closes by itself stays valid until the driver's thread releases it.
    std::mutex sendLock_;
    TConnectionType sendType_ = ctNONE;  // UDP or TCP while sends may use sendFd_
    int sendFd_ = -1;
    // Written on the driver's thread only, which also reads them unlocked to pick replies.
    bool udpTargetValid_ = false;
    uint32_t udpTargetAddress_ = 0;  // network byte order
    uint16_t udpTargetPort_ = 0;     // network byte order
    std::string tcpBacklog_;
    uint64_t linkGeneration_ = 0;
    QSocketNotifier* tcpWritable_ = nullptr;  // driver's thread only
    // Serialises sends on the serial link, which may wait for room in the port's queue.
    std::mutex serialSendLock_;
    // The trace is written by senders on any thread and by the receiving side.
    std::mutex traceLock_;
};
