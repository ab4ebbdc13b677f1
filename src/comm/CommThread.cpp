#include "comm/CommThread.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <cerrno>

namespace {

// A device that keeps saying it is readable yet yields nothing is treated as gone after this
// many wake-ups in a row, so that a misbehaving driver cannot make the thread spin.
constexpr int kMaxEmptyWakeups = 100;
// Modem lines are sampled this often while they are watched.
constexpr int kLineSampleMs = 50;

struct SpeedEntry {
    uint32_t Baud;
    speed_t Speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// tcsetattr, tolerating what a pseudo-terminal cannot hold: it has neither character size
// nor parity and keeps CS8 without parity whatever it is asked, which the C library reports
// as EINVAL although everything else was set.
int SetTermios(int fd, const termios& wanted) {
    if (::tcsetattr(fd, TCSANOW, &wanted) == 0)
        return 0;
    int error = errno;
    termios now{};
    if (error != EINVAL || ::tcgetattr(fd, &now) != 0)
        return error;
    constexpr tcflag_t kHeld = ~tcflag_t(CSIZE | PARENB);
    bool rest = now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag &&
                now.c_lflag == wanted.c_lflag &&
                (now.c_cflag & kHeld) == (wanted.c_cflag & kHeld) &&
                ::cfgetospeed(&now) == ::cfgetospeed(&wanted) &&
                ::cfgetispeed(&now) == ::cfgetispeed(&wanted);
    return rest ? 0 : error;
}

}  // namespace

// What the reader thread and the UI thread agree on about the event being handed over. It is
// shared with the queued call, which may run after the reader object is gone.
struct TCommThread::HandOffState {
    enum class Phase { Idle, Pending, Running, Done, Cancelled };

    std::mutex Lock;
    std::condition_variable Changed;
    Phase Step = Phase::Idle;
    bool Stop = false;
    std::thread::id Runner;  // the thread running DispatchEvents while Running
    // A reader disposed of from inside its own dispatch, freed when the dispatch returns.
    std::unique_ptr<TCommThread> Retired;
};

TCommThread::TCommThread(const std::string& devicePath) : State_(std::make_shared<HandOffState>()) {
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        OpenError_ = errno;
        return;
    }
    termios probe{};
    if (::tcgetattr(fd, &probe) != 0) {
        OpenError_ = errno;
        ::close(fd);
        return;
    }
    // The lock catches a second open by a process that ignores the exclusive mode (root, or
    // ours). It comes first, so that a port another program holds is left as it set it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        OpenError_ = (errno == EWOULDBLOCK) ? EBUSY : errno;
        ::close(fd);
        return;
    }
    // TIOCEXCL keeps other programs out (root excepted). The terminal keeps the mode after
    // our close for as long as anyone else holds it open (the far end of a pseudo-terminal, a
    // modem manager), so CloseDevice clears it again; a mode set before us is not ours to clear.
    int wasExclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &wasExclusive) != 0)
        wasExclusive = 0;
    if (!wasExclusive && ::ioctl(fd, TIOCEXCL) != 0) {
        OpenError_ = errno;
        ::close(fd);
        return;
    }
    Fd_ = fd;
    ClearExclusive_ = !wasExclusive;
    WakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd_ < 0) {
        OpenError_ = errno;
        CloseDevice();
        return;
    }

    // USB adapters otherwise hold received bytes back for up to 16 ms; devices without the
    // setting (pseudo-terminals) simply keep their behaviour.
    serial_struct serial{};
    if (::ioctl(Fd_, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(Fd_, TIOCSSERIAL, &serial);
    }

    TLineSettings initial;
    initial.Parity = ptEVEN;
    if (int error = ApplySettings(initial)) {
        OpenError_ = error;
        CloseDevice();
        return;
    }
    ResetLine();
}

TCommThread::~TCommThread() {
    Shutdown();
}

uint32_t TCommThread::LineEventsOf(uint32_t before, uint32_t now) {
    uint32_t changed = before ^ now;
    uint32_t mask = 0;
    if (changed & kMsCTS)
        mask |= kEvCTS;
    if (changed & kMsDSR)
        mask |= kEvDSR;
    if (changed & kMsRLSD)
        mask |= kEvRLSD;
    if (changed & kMsRing)
        mask |= kEvRing;
    return mask;
}

speed_t TCommThread::SpeedOf(uint32_t baud) {
    for (const auto& entry : kSpeeds)
        if (entry.Baud == baud)
            return entry.Speed;
    return B0;
}

int TCommThread::BuildTermios(const termios& current, const TLineSettings& settings, termios* out) {
    speed_t speed = SpeedOf(settings.Baud);
    if (speed == B0)
        return EINVAL;
    tcflag_t size;
    switch (settings.DataBits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return EINVAL;
    }
    if (settings.StopBits > snTWO || settings.Parity > ptSPACE)
        return EINVAL;

    termios t = current;
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                   IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON | ISIG |
                   IEXTEN | NOFLSH | TOSTOP);
    // CLOCAL: the carrier line neither blocks the open nor hangs the line up; the modem lines
    // are the program's to drive, so closing does not drop them either (no HUPCL).
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD | size;
    switch (settings.Parity) {
        case ptNONE:
            break;
        case ptODD:
            t.c_cflag |= PARENB | PARODD;
            break;
        case ptEVEN:
            t.c_cflag |= PARENB;
            break;
        case ptMARK:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case ptSPACE:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    // The line has no 1.5 setting of its own: UARTs send 1.5 stop bits for the two-stop-bit
    // setting at 5 data bits and 2 otherwise.
    if (settings.StopBits != sbONE)
        t.c_cflag |= CSTOPB;
    // Reads only ever ask for bytes already queued, so they need neither count nor timer.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        return EINVAL;
    *out = t;
    return 0;
}

int TCommThread::ApplySettings(const TLineSettings& settings) {
    if (Fd_ < 0)
        return EBADF;
    termios current{}, wanted{};
    if (::tcgetattr(Fd_, &current) != 0)
        return errno;
    if (int error = BuildTermios(current, settings, &wanted))
        return error;
    return SetTermios(Fd_, wanted);
}

int TCommThread::ApplyBaud(uint32_t baud) {
    if (Fd_ < 0)
        return EBADF;
    speed_t speed = SpeedOf(baud);
    if (speed == B0)
        return EINVAL;
    termios t{};
    if (::tcgetattr(Fd_, &t) != 0)
        return errno;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        return EINVAL;
    return SetTermios(Fd_, t);
}

void TCommThread::ResetLine() {
    {
        std::lock_guard<std::mutex> lock(TxLock_);
        TxQueue_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(RxLock_);
        RxCarry_.clear();
    }
    if (Fd_ < 0)
        return;
    ::tcflush(Fd_, TCIOFLUSH);
    SetModemLines(TIOCM_DTR | TIOCM_RTS, false);
}

void TCommThread::Start() {
    if (Fd_ < 0 || Thread_.joinable())
        return;
    Thread_ = std::thread([this] { Execute(); });
}

void TCommThread::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(State_->Lock);
        State_->Stop = true;
        if (State_->Step == HandOffState::Phase::Pending)
            State_->Step = HandOffState::Phase::Cancelled;
    }
    State_->Changed.notify_all();
    if (WakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(WakeFd_, &one, sizeof one);
    }
}

void TCommThread::Shutdown() {
    RequestStop();
    if (Thread_.joinable()) {
        // Only without an application object does the thread run the handlers itself, and
        // then a handler may be what closes the port.
        if (Thread_.get_id() == std::this_thread::get_id())
            Thread_.detach();
        else
            Thread_.join();
    }
    {
        // A dispatch that has begun on another thread still uses the device: let it finish.
        std::unique_lock<std::mutex> lock(State_->Lock);
        State_->Changed.wait(lock, [this] {
            return State_->Step != HandOffState::Phase::Running ||
                   State_->Runner == std::this_thread::get_id();
        });
    }
    CloseDevice();
}

void TCommThread::CloseDevice() {
    if (Fd_ >= 0) {
        // Otherwise every later open by an ordinary user fails with EBUSY while the far end
        // stays open.
        if (ClearExclusive_)
            (void)::ioctl(Fd_, TIOCNXCL);
        ::close(Fd_);  // also releases the lock
        Fd_ = -1;
    }
    if (WakeFd_ >= 0) {
        ::close(WakeFd_);
        WakeFd_ = -1;
    }
}

void TCommThread::Dispose(std::unique_ptr<TCommThread> thread) {
    if (!thread)
        return;
    std::shared_ptr<HandOffState> state = thread->State_;
    std::unique_lock<std::mutex> lock(state->Lock);
    if (state->Step == HandOffState::Phase::Running &&
        state->Runner == std::this_thread::get_id()) {
        state->Retired = std::move(thread);
        return;
    }
    lock.unlock();
    thread.reset();
}

bool TCommThread::TransmitPending() {
    std::lock_guard<std::mutex> lock(TxLock_);
    return !TxQueue_.empty();
}

bool TCommThread::FlushTransmit() {
    bool alive = true;
    bool progress = false;
    {
        std::lock_guard<std::mutex> lock(TxLock_);
        while (!TxQueue_.empty()) {
            ssize_t n = ::write(Fd_, TxQueue_.data(), TxQueue_.size());
            if (n > 0) {
                TxQueue_.erase(0, static_cast<size_t>(n));
                BytesFlushed_ += static_cast<uint64_t>(n);
                progress = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            TxQueue_.clear();
            alive = false;
            break;
        }
    }
    if (progress && OnTransmitProgress)
        OnTransmitProgress();
    return alive;
}

bool TCommThread::HasRoom(size_t count) {
    std::lock_guard<std::mutex> lock(TxLock_);
    return TxQueue_.empty() || TxQueue_.size() + count <= TxLimit_;
}

void TCommThread::ReportStalled() {
    Stalled_.store(true);
    if (WakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(WakeFd_, &one, sizeof one);
    }
}

bool TCommThread::WriteBytes(const char* buffer, size_t count) {
    if (Fd_ < 0)
        return false;
    if (count == 0)
        return true;
    std::lock_guard<std::mutex> lock(TxLock_);
    size_t done = 0;
    const bool wasEmpty = TxQueue_.empty();
    // Straight to the device only while nothing older waits, to keep the bytes in order.
    if (wasEmpty) {
        while (done < count) {
            ssize_t n = ::write(Fd_, buffer + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            return false;  // the device has gone; the reader will notice the hang-up
        }
        if (done == count)
            return true;
    }
    // An empty queue always has room (HasRoom), so a text begun on it is taken whole, even
    // when the device took none of it yet; refusing it there would fail a writer told to go.
    if (!wasEmpty && TxQueue_.size() + count > TxLimit_)
        return false;
    bool wake = TxQueue_.empty();
    TxQueue_.append(buffer + done, count - done);
    if (wake && WakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(WakeFd_, &one, sizeof one);
    }
    return true;
}

size_t TCommThread::ReadBytes(char* buffer, size_t count) {
    size_t done = 0;
    {
        std::lock_guard<std::mutex> lock(RxLock_);
        done = std::min(count, RxCarry_.size());
        RxCarry_.copy(buffer, done);
        RxCarry_.erase(0, done);
    }
    while (done < count && Fd_ >= 0) {
        ssize_t n = ::read(Fd_, buffer + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return done;
}

bool TCommThread::ModemStatus(uint32_t* status) const {
    int lines = 0;
    if (Fd_ < 0 || ::ioctl(Fd_, TIOCMGET, &lines) != 0)
        return false;
    uint32_t s = 0;
    if (lines & TIOCM_CTS)
        s |= kMsCTS;
    if (lines & TIOCM_DSR)
        s |= kMsDSR;
    if (lines & TIOCM_RI)
        s |= kMsRing;
    if (lines & TIOCM_CD)
        s |= kMsRLSD;
    *status = s;
    return true;
}

bool TCommThread::SetModemLines(int lines, bool on) {
    if (Fd_ < 0)
        return false;
    return ::ioctl(Fd_, on ? TIOCMBIS : TIOCMBIC, &lines) == 0;
}

void TCommThread::Execute() {
    // Held here, not through this: once a stop is seen, the object may already be gone.
    std::shared_ptr<HandOffState> state = State_;
    // One step above the other threads where the system allows it, so that received bytes
    // are taken promptly; without the privilege the thread simply keeps its priority.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice - 1);
    uint32_t lines = 0;
    bool watch = WatchLines_ && ModemStatus(&lines);
    ModemStatus_ = lines;
    int emptyWakeups = 0;

    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state->Lock);
            if (state->Stop)
                return;
        }
        pollfd fds[2] = {};
        fds[0].fd = Fd_;
        fds[0].events = POLLIN | (TransmitPending() ? POLLOUT : 0);
        fds[1].fd = WakeFd_;
        fds[1].events = POLLIN;
        int ready = ::poll(fds, 2, watch ? kLineSampleMs : -1);
        if (ready < 0 && errno != EINTR) {
            // Neither descriptor can be waited on any more: nothing will ever arrive.
            EventMask_ = kEvVanished;
            HandOff(state);
            return;
        }
        if (ready < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!::read(WakeFd_, &count, sizeof count);
        }

        uint32_t mask = 0;
        bool gone = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || Stalled_.load();
        if ((fds[0].revents & POLLOUT) && !FlushTransmit())
            gone = true;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            int queued = 0;
            if (::ioctl(Fd_, FIONREAD, &queued) == 0 && queued > 0) {
                mask |= kEvRxChar;
                emptyWakeups = 0;
            } else if (!gone) {
                // Readable without queued bytes: only a read tells data, end and error apart.
                char buffer[256];
                ssize_t n = ::read(Fd_, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(RxLock_);
                    RxCarry_.append(buffer, static_cast<size_t>(n));
                    mask |= kEvRxChar;
                    emptyWakeups = 0;
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR) ||
                           ++emptyWakeups > kMaxEmptyWakeups) {
                    gone = true;
                }
            }
        }
        if (!gone && watch) {
            uint32_t now = 0;
            if (ModemStatus(&now)) {
                mask |= LineEventsOf(lines, now);
                lines = now;
                ModemStatus_ = now;
            }
        }
        if (gone)
            mask |= kEvVanished;
        if (mask == 0)
            continue;

        EventMask_ = mask;
        if (!HandOff(state) || gone)
            return;
    }
}

bool TCommThread::HandOff(const std::shared_ptr<HandOffState>& state) {
    {
        std::lock_guard<std::mutex> lock(state->Lock);
        if (state->Stop)
            return false;
        state->Step = HandOffState::Phase::Pending;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        // Nobody to hand over to (no application object), or already on the UI thread.
        RunDispatch(state, this);
    } else {
        QMetaObject::invokeMethod(
            app, [state, self = this] { RunDispatch(state, self); }, Qt::QueuedConnection);
    }
    // From here on this object may be gone (the port closed from a handler): only state.
    std::unique_lock<std::mutex> lock(state->Lock);
    state->Changed.wait(lock,
                        [&] { return state->Step == HandOffState::Phase::Done || state->Stop; });
    return !state->Stop;
}

void TCommThread::RunDispatch(const std::shared_ptr<HandOffState>& state, TCommThread* self) {
    {
        std::lock_guard<std::mutex> lock(state->Lock);
        if (state->Step != HandOffState::Phase::Pending)
            return;  // called off by a stop
        state->Step = HandOffState::Phase::Running;
        state->Runner = std::this_thread::get_id();
    }
    try {
        self->DispatchEvents();
    } catch (const std::exception& e) {
        // A handler's exception must not end the UI thread's event loop, nor leave the
        // reader waiting for a dispatch that never finishes.
        qWarning("serial port handler failed: %s", e.what());
    } catch (...) {
        qWarning("serial port handler failed");
    }
    std::unique_ptr<TCommThread> retired;
    {
        std::lock_guard<std::mutex> lock(state->Lock);
        state->Step = HandOffState::Phase::Done;
        state->Runner = {};
        retired = std::move(state->Retired);
    }
    state->Changed.notify_all();
}

void TCommThread::DispatchEvents() {
    uint32_t mask = EventMask_;
    if (mask & kEvRxChar) {
        size_t queued = 0;
        {
            std::lock_guard<std::mutex> lock(RxLock_);
            queued = RxCarry_.size();
        }
        int pending = 0;
        if (Fd_ >= 0 && ::ioctl(Fd_, FIONREAD, &pending) == 0 && pending > 0)
            queued += static_cast<size_t>(pending);
        if (OnBytesQueued)
            OnBytesQueued(queued);
        mask &= ~kEvRxChar;
    }
    uint32_t lineMask = mask & ~kEvVanished;
    if (lineMask && OnLineEvents)
        OnLineEvents(lineMask, ModemStatus_);
    if ((mask & kEvVanished) && OnVanished)
        OnVanished();
}
