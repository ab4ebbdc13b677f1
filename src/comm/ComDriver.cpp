#include "comm/ComDriver.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "comm/ComDriverTrace.h"
#include "comm/ComPort2.h"
#include "platform/HandOff.h"
#include "platform/IPv4Address.h"

uint32_t SteadyTickMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// How long a UDP send waits for room in a full send buffer before it counts as failed.
constexpr int kUdpSendWaitMs = 200;
// Sends of a datagram refused because of an earlier datagram's error before this one fails.
constexpr int kUdpSendAttempts = 3;

enum class StreamSend { Done, Full, Broken };

// Sends text on a stream socket from done on, as far as it takes it now; done tells how far.
StreamSend SendOnStream(int fd, std::string_view text, size_t& done) {
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return StreamSend::Full;
        else
            return StreamSend::Broken;
    }
    return StreamSend::Done;
}

}  // namespace

TComDriver::TComDriver(TComDriverOptions options)
    : tick_(options.Tick ? std::move(options.Tick) : TTickSource(SteadyTickMs)),
      manualPollTimer_(options.ManualPollTimer),
      trace_(std::make_unique<TComDriverTrace>(".")),
      port_(std::make_unique<TComPort2>()),
      context_(std::make_unique<QObject>()) {
    port_->ReceiveMode = rmRAW;
    port_->ReceiveCallBack = [this](const std::string& block) { OnSerialData(block); };

    CreateTcpSocket();
    traceTimer_ = new QTimer(context_.get());
    traceTimer_->setInterval(TComDriverTrace::kFlushIntervalMs);
    QObject::connect(traceTimer_, &QTimer::timeout, context_.get(), [this] { FlushTrace(); });
    if (!manualPollTimer_) {
        pollTimer_ = new QTimer(context_.get());
        pollTimer_->setInterval(static_cast<int>(kPollIntervalMs));
        QObject::connect(pollTimer_, &QTimer::timeout, context_.get(), [this] { OnPollTimer(); });
    }
    SetPollingSuspended(false);
}

TComDriver::~TComDriver() {
    const bool onDriverThread = QThread::currentThread() == context_->thread();
    RunOnDriverThread([this] {
        EnablePollTimer(false);
        DetachSend();
        if (port_->Opened())
            port_->ResetLine();
        port_->Close();
        CloseUdp();
        tcp_->abort();
        // Nothing queued for the sockets or the timer may reach this object any more.
        QObject::disconnect(tcp_, nullptr, nullptr, nullptr);
        if (pollTimer_)
            QObject::disconnect(pollTimer_, nullptr, nullptr, nullptr);
        QObject::disconnect(traceTimer_, nullptr, nullptr, nullptr);
    });
    if (onDriverThread)
        context_.reset();
    else
        context_.release()->deleteLater();
    tcp_ = nullptr;
    pollTimer_ = nullptr;
    traceTimer_ = nullptr;
    port_.reset();
}

void TComDriver::RunOnDriverThread(const std::function<void()>& call) {
    RunOnThreadOf(context_.get(), call);
}

void TComDriver::PostToDriverThread(std::function<void()> call) {
    if (!context_ || QThread::currentThread() == context_->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(context_.get(), std::move(call), Qt::QueuedConnection);
}

// --- Sockets and timer -------------------------------------------------------------------------

void TComDriver::CreateTcpSocket() {
    tcp_ = new QTcpSocket(context_.get());
    QTcpSocket* socket = tcp_;
    QObject::connect(socket, &QTcpSocket::readyRead, context_.get(), [this] { OnTcpRead(); });
    QObject::connect(socket, &QTcpSocket::connected, context_.get(), [this] { OnTcpConnected(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, context_.get(),
                     [this, socket](QAbstractSocket::SocketError) { OnTcpError(socket); });
}

void TComDriver::EnablePollTimer(bool on) {
    pollTimerEnabled_ = on;
    // Bytes are traced while the poll timer runs, that is while a link is open (or a TCP link
    // waits to reconnect): the trace is written out now and then meanwhile, and at the close.
    if (on) {
        if (!traceTimer_->isActive())
            traceTimer_->start();
    } else {
        traceTimer_->stop();
        FlushTrace();
    }
    if (!pollTimer_)
        return;
    if (!on)
        pollTimer_->stop();
    else if (!pollTimer_->isActive())
        pollTimer_->start();
}

void TComDriver::RestartPollTimer() {
    pollTimerEnabled_ = true;
    if (pollTimer_)
        pollTimer_->start();
}

// --- Open, close, send -------------------------------------------------------------------------

bool TComDriver::Open() {
    bool result = false;
    RunOnDriverThread([&] { result = DoOpen(); });
    return result;
}

bool TComDriver::DoOpen() {
    switch (connectionType_.load()) {
        case ctRS232: {
            bool ok = true;
            if (!comPortName_.empty()) {
                try {
                    port_->Open();
                    port_->ResetLine();
                } catch (const std::exception&) {
                    ok = false;
                }
            }
            EnablePollTimer(ok);
            return ok;
        }
        case ctUDP: {
            const bool ok = udpFd_ >= 0 || OpenUdp();
            if (ok)
                AttachSend(ctUDP, udpFd_);
            EnablePollTimer(ok);
            return ok;
        }
        case ctTCP:
            return ConnectTCP();
        default:
            DoClose();
            return false;
    }
}

std::optional<uint32_t> TComDriver::RemoteAddressOf(const std::string& text, bool lookUpNames) {
    if (const auto parts = ParseIPv4(text))
        return IPv4Number(*parts);
    if (!lookUpNames)
        return std::nullopt;
    // Any other form the C library or Qt would read as a number (octal or hexadecimal parts,
    // fewer parts, an IPv6 address) is not what the settings mean by an address.
    in_addr numeric{};
    QHostAddress literal;
    if (::inet_aton(text.c_str(), &numeric) != 0 || literal.setAddress(Latin1(text)))
        return std::nullopt;
    const QHostInfo info = QHostInfo::fromName(Latin1(text));
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toIPv4Address();
    }
    return std::nullopt;
}

bool TComDriver::OpenUdp() {
    const uint32_t port = localPort_;
    if (port > 65535)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // No SO_REUSEADDR: a port already in use must make the open fail.
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return false;
    }
    udpFd_ = fd;
    // Read straight from the descriptor on this thread: a socket class would cost a look for
    // waiting datagrams before and after each one, on every record of a transfer.
    udpReadable_ = new QSocketNotifier(fd, QSocketNotifier::Read, context_.get());
    QObject::connect(udpReadable_, &QSocketNotifier::activated, context_.get(),
                     [this] { OnUdpRead(); });
    return true;
}

void TComDriver::CloseUdp() {
    if (udpReadable_) {
        udpReadable_->setEnabled(false);
        QObject::disconnect(udpReadable_, nullptr, nullptr, nullptr);
        udpReadable_->deleteLater();
        udpReadable_ = nullptr;
    }
    if (udpFd_ >= 0) {
        ::close(udpFd_);
        udpFd_ = -1;
    }
}

bool TComDriver::ConnectTCP() {
    if (tcp_->state() == QAbstractSocket::ConnectedState || connecting_)
        return true;
    // A numeric address only: the device is never looked up by name.
    const auto address = RemoteAddressOf(remoteIP_, false);
    if (!address || remotePort_ > 65535) {
        tcp_->abort();
        return false;
    }
    connecting_ = true;
    // An immediate failure is reported through errorOccurred from inside this call, which
    // replaces tcp_ and schedules the next attempt.
    tcp_->connectToHost(QHostAddress(*address), static_cast<quint16>(remotePort_.load()));
    return true;
}

void TComDriver::Close() {
    RunOnDriverThread([this] { DoClose(); });
}

void TComDriver::DoClose() {
    DetachSend();
    const TConnectionType type = connectionType_;
    // ctNONE (or any other value) closes all three.
    const bool all = type != ctRS232 && type != ctUDP && type != ctTCP;
    if (all || type == ctRS232) {
        if (port_->Opened())
            port_->ResetLine();
        port_->Close();
    }
    if (all || type == ctUDP)
        CloseUdp();
    if (all || type == ctTCP) {
        connecting_ = false;
        // Also cancels a connect still under way, so that a closed link cannot open itself.
        tcp_->abort();
    }
    EnablePollTimer(false);
}

bool TComDriver::IsOpen() {
    bool result = false;
    RunOnDriverThread([&] { result = DoIsOpen(); });
    return result;
}

bool TComDriver::DoIsOpen() const {
    switch (connectionType_.load()) {
        case ctRS232:
            return port_->Opened();
        case ctUDP:
            return udpFd_ >= 0;
        case ctTCP:
            return tcp_->state() == QAbstractSocket::ConnectedState;
        default:
            return false;
    }
}

void TComDriver::Send(const std::string& text) {
    DoSend(text);
}

void TComDriver::SendRaw(const std::string& text) {
    if (rawMode_)
        DoSend(text);
}

void TComDriver::AttachSend(TConnectionType type, intptr_t descriptor) {
    DetachSend();
    sockaddr_in target{};
    bool targetValid = false;
    if (type == ctUDP) {
        // The target is fixed while the link is open: changing it reopens the link. The
        // endpoint is bound to IPv4: any other target fails the first send, as it would if the
        // address could not be found.
        const auto address = RemoteAddressOf(remoteIP_, true);
        targetValid = address && remotePort_ <= 65535;
        if (targetValid) {
            target.sin_addr.s_addr = htonl(*address);
            target.sin_port = htons(static_cast<uint16_t>(remotePort_.load()));
        }
    }
    const int fd = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
    std::lock_guard<std::mutex> lock(sendLock_);
    ++linkGeneration_;
    if (fd < 0)
        return;  // sends are dropped, as on a closed link
    sendFd_ = fd;
    sendType_ = type;
    udpTargetValid_ = targetValid;
    udpTargetAddress_ = target.sin_addr.s_addr;
    udpTargetPort_ = target.sin_port;
    if (type == ctTCP) {
        tcpWritable_ = new QSocketNotifier(fd, QSocketNotifier::Write, context_.get());
        tcpWritable_->setEnabled(false);
        QObject::connect(tcpWritable_, &QSocketNotifier::activated, context_.get(),
                         [this] { DrainBacklog(); });
    }
}

void TComDriver::DetachSend() {
    if (tcpWritable_) {
        // May be inside its own signal (a drain that found the connection broken).
        tcpWritable_->setEnabled(false);
        QObject::disconnect(tcpWritable_, nullptr, nullptr, nullptr);
        tcpWritable_->deleteLater();
        tcpWritable_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(sendLock_);
    if (sendFd_ >= 0) {
        ::close(sendFd_);
        sendFd_ = -1;
        ++linkGeneration_;
    }
    sendType_ = ctNONE;
    udpTargetValid_ = false;
    tcpBacklog_.clear();
}

void TComDriver::ForLink(uint64_t generation, std::function<void()> action) {
    PostToDriverThread([this, generation, action = std::move(action)] {
        {
            std::lock_guard<std::mutex> lock(sendLock_);
            if (generation != linkGeneration_)
                return;
        }
        action();
    });
}

void TComDriver::DoSend(const std::string& text) {
    if (connectionType_ == ctRS232) {
        // Its own lock: a send waiting for room in the port's transmit queue must not hold up
        // the driver's thread, which closes the port (ending the wait) and delivers replies.
        std::lock_guard<std::mutex> lock(serialSendLock_);
        // Traced only once it fits: a device that takes nothing at all is closed meanwhile.
        if (!port_->WaitForRoom(text.size()))
            return;
        {
            std::lock_guard<std::mutex> traceLock(traceLock_);
            trace_->Sent(text);
        }
        port_->Write(text);
        return;
    }
    enum class Then { Nothing, Close, TcpFailed, Drain } then = Then::Nothing;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        generation = linkGeneration_;
        if (sendType_ == ctNONE || sendType_ != connectionType_)
            return;
        {
            std::lock_guard<std::mutex> traceLock(traceLock_);
            trace_->Sent(text);
        }
        if (sendType_ == ctUDP) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = udpTargetAddress_;
            to.sin_port = udpTargetPort_;
            bool sent = false;
            int refused = 0;
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kUdpSendWaitMs);
            while (udpTargetValid_ && !sent) {
                const ssize_t n = ::sendto(sendFd_, text.data(), text.size(), MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
                if (n == static_cast<ssize_t>(text.size())) {
                    sent = true;
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && errno == ECONNREFUSED && ++refused < kUdpSendAttempts) {
                    // An earlier datagram's rejection, reported now: this one was not sent yet.
                    continue;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) &&
                           std::chrono::steady_clock::now() < deadline) {
                    // A full send buffer empties by itself: wait for room, then send again.
                    pollfd p{sendFd_, POLLOUT, 0};
                    (void)::poll(&p, 1, 10);
                } else {
                    break;
                }
            }
            if (!sent) {
                // Sends stop now; the link is closed on the driver's thread.
                sendType_ = ctNONE;
                then = Then::Close;
            }
        } else if (!tcpBacklog_.empty()) {
            // Behind bytes still waiting: the drain sends these after them.
            tcpBacklog_ += text;
        } else {
            size_t done = 0;
            switch (SendOnStream(sendFd_, text, done)) {
                case StreamSend::Done:
                    break;
                case StreamSend::Full:
                    tcpBacklog_.assign(text, done, std::string::npos);
                    then = Then::Drain;
                    break;
                case StreamSend::Broken:
                    // The connection is broken: handled like the socket's own error.
                    sendType_ = ctNONE;
                    then = Then::TcpFailed;
                    break;
            }
        }
    }
    switch (then) {
        case Then::Close:
            ForLink(generation, [this] { DoClose(); });
            break;
        case Then::TcpFailed:
            ForLink(generation, [this] { OnTcpError(tcp_); });
            break;
        case Then::Drain:
            ForLink(generation, [this] { DrainBacklog(); });
            break;
        case Then::Nothing:
            break;
    }
}

void TComDriver::DrainBacklog() {
    bool waiting = false;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        if (sendType_ == ctTCP && !tcpBacklog_.empty()) {
            size_t done = 0;
            const StreamSend result = SendOnStream(sendFd_, tcpBacklog_, done);
            tcpBacklog_.erase(0, done);
            waiting = result == StreamSend::Full;
            if (result == StreamSend::Broken) {
                sendType_ = ctNONE;
                tcpBacklog_.clear();
                failed = true;
            }
        }
    }
    if (tcpWritable_)
        tcpWritable_->setEnabled(waiting);
    if (failed)
        OnTcpError(tcp_);
}

std::string TComDriver::ReadAll() {
    std::string result;
    RunOnDriverThread([&] {
        if (rawMode_)
            result.swap(rxText_);
    });
    return result;
}

// --- Setters -----------------------------------------------------------------------------------

template <class Store>
void TComDriver::Reconfigure(Store store, const TDriverEvent& event) {
    RunOnDriverThread([&] {
        // A TCP connect under way counts as open: left alone it would complete with the old
        // values, or open a link that the caller has just closed.
        const bool wasOpen = DoIsOpen() || connecting_;
        if (wasOpen)
            DoClose();
        store();
        if (event)
            event(*this);
        if (wasOpen)
            DoOpen();
    });
}

void TComDriver::SetComPort(const std::string& name) {
    Reconfigure(
        [&] {
            comPortName_ = name;
            port_->Port = name;
        },
        nullptr);
}

void TComDriver::SetBaudRate(uint32_t rate) {
    Reconfigure(
        [&] {
            baudRate_ = rate;
            port_->SetBaud(rate);
        },
        nullptr);
}

void TComDriver::SetConnectionType(TConnectionType type) {
    Reconfigure([&] { connectionType_ = type; }, OnConnectionTypeChanged);
}

void TComDriver::SetLocalPort(uint32_t port) {
    Reconfigure([&] { localPort_ = port; }, OnLocalPortChanged);
}

void TComDriver::SetRemotePort(uint32_t port) {
    Reconfigure([&] { remotePort_ = port; }, OnRemotePortChanged);
}

void TComDriver::SetRemoteIP(const std::string& address) {
    Reconfigure([&] { remoteIP_ = address; }, OnRemoteIPChanged);
}

void TComDriver::SetRawMode(bool raw) {
    RunOnDriverThread([&] {
        rawMode_ = raw;
        if (OnRawModeChanged)
            OnRawModeChanged(*this);
    });
}

void TComDriver::SetPollingSuspended(bool suspended) {
    pollingSuspended_ = suspended;
    if (suspended)
        connected_ = true;
}

std::string TComDriver::ComPortName() {
    std::string result;
    RunOnDriverThread([&] { result = comPortName_; });
    return result;
}

std::string TComDriver::RemoteIP() {
    std::string result;
    RunOnDriverThread([&] { result = remoteIP_; });
    return result;
}

std::string TComDriver::LastReport() {
    std::string result;
    RunOnDriverThread([&] { result = lastReport_; });
    return result;
}

std::string TComDriver::LastCommand() {
    std::string result;
    RunOnDriverThread([&] { result = lastCommand_; });
    return result;
}

std::string TComDriver::RxText() {
    std::string result;
    RunOnDriverThread([&] { result = rxText_; });
    return result;
}

const std::string& TComDriver::TraceFileName() const {
    return trace_->FileName();
}

void TComDriver::FlushTrace() {
    std::lock_guard<std::mutex> lock(traceLock_);
    trace_->Flush();
}

std::string TComDriver::TraceError() {
    std::string result;
    std::lock_guard<std::mutex> lock(traceLock_);
    result = trace_->Error();
    return result;
}

// --- Modem lines -------------------------------------------------------------------------------

void TComDriver::SetDTR(int state) {
    RunOnDriverThread([&] { port_->SetDTR(state); });
}

void TComDriver::SetRTS(int state) {
    RunOnDriverThread([&] { port_->SetRTS(state); });
}

bool TComDriver::GetCTS() {
    bool result = false;
    RunOnDriverThread([&] { result = port_->GetCTS(); });
    return result;
}

bool TComDriver::GetDSR() {
    bool result = false;
    RunOnDriverThread([&] { result = port_->GetDSR(); });
    return result;
}

bool TComDriver::GetRing() {
    bool result = false;
    RunOnDriverThread([&] { result = port_->GetRing(); });
    return result;
}

bool TComDriver::GetRLSD() {
    bool result = false;
    RunOnDriverThread([&] { result = port_->GetRLSD(); });
    return result;
}

// --- Receiving ---------------------------------------------------------------------------------

void TComDriver::OnSerialData(const std::string& block) {
    {
        std::lock_guard<std::mutex> lock(traceLock_);
        trace_->Received(TTraceSource::RS232, block);
    }
    if (connectionType_ != ctRS232)
        return;
    rxText_ += block;
    Deliver(TTraceSource::RS232, {});
}

void TComDriver::OnUdpRead() {
    // One byte more than the longest datagram taken: a datagram that fills it was longer and
    // is discarded whole (reading it into the buffer has already removed it).
    char data[kMaxDatagram + 1];
    // Each datagram is delivered before the next is looked for, so that the waiting thread
    // has it as early as possible; a handler may close the link meanwhile.
    while (udpFd_ >= 0) {
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t got = ::recvfrom(udpFd_, data, sizeof data, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;  // nothing more (or an error report of an earlier send, now taken)
        // Taken only from where sends go, compared as numbers: "127.000.000.001" in the
        // settings is the peer 127.0.0.1. The target is written on this thread alone.
        if (got > kMaxDatagram || connectionType_ != ctUDP || sender.sin_family != AF_INET ||
            !udpTargetValid_ || sender.sin_addr.s_addr != udpTargetAddress_ ||
            sender.sin_port != udpTargetPort_)
            continue;
        // Zero bytes are kept, as on the serial link: the device protocol never sends them,
        // and cutting the text there would lose whatever follows in the same datagram.
        Deliver(TTraceSource::UDP, std::string_view(data, static_cast<size_t>(got)));
    }
}

void TComDriver::OnTcpRead() {
    if (connectionType_ != ctTCP)
        return;
    char buffer[kIoBufferSize];
    // readyRead is not repeated for bytes left unread, so take everything.
    while (tcp_ && tcp_->bytesAvailable() > 0) {
        const int64_t got = tcp_->read(buffer, kIoBufferSize);
        if (got <= 0)
            break;
        Deliver(TTraceSource::TCP, std::string_view(buffer, static_cast<size_t>(got)));
    }
}

void TComDriver::OnTcpConnected() {
    AttachSend(ctTCP, tcp_->socketDescriptor());
    connecting_ = false;
    reconnectDeadline_ = 0;
    EnablePollTimer(true);
}

void TComDriver::OnTcpError(QTcpSocket* socket) {
    if (socket != tcp_)
        return;
    DetachSend();
    // The socket may be inside its own signal: disconnect it now, delete it later.
    QObject::disconnect(socket, nullptr, context_.get(), nullptr);
    socket->abort();
    socket->deleteLater();
    CreateTcpSocket();
    connecting_ = false;
    reconnectDeadline_ = Now() + kReconnectDelayMs;
    if (reconnectDeadline_ == 0)
        reconnectDeadline_ = 1;  // 0 means no deadline
    EnablePollTimer(true);
}

// Serial text is already in rxText_ and traced (it is traced whatever the link type).
void TComDriver::Deliver(TTraceSource source, std::string_view text) {
    if (source != TTraceSource::RS232) {
        rxText_ += text;
        std::lock_guard<std::mutex> lock(traceLock_);
        trace_->Received(source, text);
    }
    if (rawMode_) {
        if (OnDataArrived)
            OnDataArrived(*this);
    } else {
        ParseReports();
    }
}

// --- Report mode -------------------------------------------------------------------------------

namespace {

// Digits only (the first one is already known to be a digit); nullopt beyond 32 signed bits,
// which does not read as an integer.
bool ReadReportNumber(std::string_view text, uint32_t& value) {
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0x7FFFFFFF)
            return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

void TComDriver::ParseReports() {
    for (;;) {
        const size_t end = rxText_.find("\r\n");
        if (end != std::string::npos) {
            const std::string line = rxText_.substr(0, end);
            rxText_.erase(0, end + 2);
            for (size_t i = 0; i < variables_.size(); ++i) {
                const std::string& prefix = variables_[i]->ReportPrefix;
                if (prefix.empty() || line.compare(0, prefix.size(), prefix) != 0 ||
                    line.size() <= prefix.size() || line[prefix.size()] < '0' ||
                    line[prefix.size()] > '9')
                    continue;
                uint32_t value = 0;
                if (!ReadReportNumber(std::string_view(line).substr(prefix.size()), value))
                    continue;
                RestartPollTimer();
                lastReport_ = line;
                if (OnDataArrived)
                    OnDataArrived(*this);
                if (value <= 0xFFFF)
                    UpdateVariable(static_cast<int>(i), value);
                break;
            }
        } else if (rxText_.size() > kReportTail) {
            rxText_.erase(0, rxText_.size() - kReportTail);
        } else {
            break;
        }
    }
}

void TComDriver::UpdateVariable(int index, uint32_t value) {
    if (OnVariableReceiving)
        OnVariableReceiving(*this, index, value);
    TVariable& variable = VariableAt(index);
    uint16_t before = 0;
    try {
        before = variable.GetValue();
        variable.SetValue(static_cast<uint16_t>(value));
    } catch (const std::runtime_error&) {
        // The element is chosen by a value the device reported: one the variable does not
        // have drops the report, rather than throwing out of a receive handler.
        return;
    }
    if (OnVariableReceived)
        OnVariableReceived(*this, index);
    if (value != before && OnVariableChanged)
        OnVariableChanged(*this, index);
}

// --- Variables and presence poll ---------------------------------------------------------------

TVariable& TComDriver::AddVariable(const TVarDescriptor& descriptor) {
    variables_.push_back(std::make_unique<TVariable>(descriptor));
    return *variables_.back();
}

void TComDriver::LinkIndexVariables() {
    for (auto& v : variables_) {
        if (v->IndexVar >= 0 && v->IndexVar < VariableCount())
            v->LinkIndexVariable(variables_[static_cast<size_t>(v->IndexVar)].get());
    }
}

TVariable& TComDriver::VariableAt(int index) const {
    if (index < 0 || index >= static_cast<int>(variables_.size()))
        throw std::out_of_range("Variable index out of bounds.");
    return *variables_[static_cast<size_t>(index)];
}

void TComDriver::SendValue(int index, uint32_t value) {
    RunOnDriverThread([&] {
        if (rawMode_)
            return;
        const std::string text = std::to_string(value) + VariableAt(index).Command;
        DoSend(text);
        lastCommand_ = text;
        if (OnCommandSent)
            OnCommandSent(*this);
    });
}

void TComDriver::SendQuery(int index) {
    RunOnDriverThread([&] {
        if (rawMode_)
            return;
        const std::string text = VariableAt(index).Command;
        DoSend(text);
        lastCommand_ = text;
        if (OnCommandSent)
            OnCommandSent(*this);
    });
}

uint16_t TComDriver::GetValue(int index) {
    return VariableAt(index).GetValue();
}

void TComDriver::SetElement(int index, int element, uint16_t value) {
    VariableAt(index).SetElement(element, value);
}

uint16_t TComDriver::GetElement(int index, int element) {
    return VariableAt(index).GetElement(element);
}

uint16_t TComDriver::GetMinValue(int index) {
    return VariableAt(index).MinValue;
}
uint16_t TComDriver::GetMaxValue(int index) {
    return VariableAt(index).MaxValue;
}
uint16_t TComDriver::GetAuxValue(int index) {
    return VariableAt(index).AuxValue;
}
TVariable& TComDriver::GetVariable(int index) {
    return VariableAt(index);
}

void TComDriver::OnPollTimer() {
    RunOnDriverThread([this] {
        // A deadline left from a TCP link that has since become another type is dropped, so
        // that no connect is started on a UDP or serial link.
        if (reconnectDeadline_ != 0 && connectionType_ != ctTCP)
            reconnectDeadline_ = 0;
        if (reconnectDeadline_ != 0) {
            if (static_cast<int32_t>(Now() - reconnectDeadline_) >= 0) {
                reconnectDeadline_ = 0;
                ConnectTCP();
            }
            return;
        }
        if (!DoIsOpen() || pollingSuspended_)
            return;
        PresencePollStep();
    });
}

void TComDriver::PresencePollStep() {
    switch (pollState_) {
        case 0:
            RequestConnectionCheck();
            pollState_ = 1;
            break;
        case 1: {
            const bool c = ReadConnected();
            connected_ = c;
            if (c == prevConnected_) {
                pollState_ = 0;
                break;
            }
            prevConnected_ = c;
            if (!c) {
                LinkLost();
                pollState_ = 0;
            } else if (autoInitialize_) {
                StartInitialization();
                pollState_ = 2;
            } else {
                pollState_ = 0;
            }
            if (OnConnectionStateChanged)
                OnConnectionStateChanged(*this);
            break;
        }
        default:
            if (InitializationDone())
                pollState_ = 0;
            break;
    }
}
