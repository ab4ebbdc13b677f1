/*
 * Drives one serial device through a TCommThread, which reports queued bytes, modem-line events,
 * transmit progress and the device vanishing through callbacks set at Open. Lock_ guards Thread_
 * for every call that reaches the device, while Opened_ is atomic so the receive path can test it
 * without that lock. Received bytes go to ReceiveCallBack either as they come or cut into messages
 * that end with Terminator_. Writes first wait in WaitForRoom, which RoomChanged wakes on transmit
 * progress or on Close, and which gives up when nothing has gone out for the stall time.
 */
#include "comm/ComPort2.h"

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "comm/CommThread.h"
#include "comm/SerialDeviceMap.h"
#include "platform/Convert.h"

TComPort2::TComPort2() = default;

TComPort2::~TComPort2() {
    // The owner is being torn down too: no OnPortClose into it.
    OnPortClose = nullptr;
    Close();
}

std::string TComPort2::PermissionHint(const std::string& devicePath) {
    char real[PATH_MAX];
    // The link is resolved to the real device node, so the hint names the group that owns that
    // node.
    const std::string device = ::realpath(devicePath.c_str(), real) ? real : devicePath;
    std::string owner;
    struct stat st;
    if (::stat(device.c_str(), &st) == 0) {
        struct group entry {};
        struct group* found = nullptr;
        char buffer[4096];
        if (::getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
            owner = found->gr_name;
        else
            owner = std::to_string(st.st_gid);
    }
    // When stat fails there is no owner, and the hint speaks of the owning group in general.
    const std::string who = owner.empty() ? "the group that owns " + device
                                          : "the group \"" + owner + "\" that owns " + device;
    return "Only members of " + who + " may use it: add the user to that group and log in again.";
}

[[noreturn]] void TComPort2::ThrowOpenError(int error, const std::string& devicePath) {
    std::string text = "TCOMPORT : cannot open " + Port + "\r\n" + std::strerror(error);
    // Serial devices belong to a group (dialout on Debian); a user outside it is refused.
    if (error == EACCES && !devicePath.empty())
        text += "\r\n" + PermissionHint(devicePath);
    throw EComError(text);
}

void TComPort2::Open() {
    // A second Open while open does nothing; settings changed since then are not applied here.
    if (Opened_.load())
        return;
    std::string path = TSerialDeviceMap::DevicePath(Port);
    if (path.empty())
        ThrowOpenError(ENOENT);

    // The thread is published under Lock_ only once every setting has applied; an exception before
    // that destroys it unpublished.
    auto thread = std::make_unique<TCommThread>(path);
    if (!thread->Valid())
        ThrowOpenError(thread->OpenError(), path);
    TCommThread* reader = thread.get();
    reader->OnBytesQueued = [this, reader](size_t count) { HandleBytesQueued(reader, count); };
    reader->OnLineEvents = [this](uint32_t mask, uint32_t status) {
        HandleLineEvents(mask, status);
    };
    reader->OnVanished = [this] { HandleVanished(); };
    reader->OnTransmitProgress = [this] { RoomChanged(); };

    TLineSettings settings;
    settings.Baud = Baud_;
    settings.DataBits = DataBits;
    settings.StopBits = StopBits;
    settings.Parity = Parity;
    if (int error = reader->ApplySettings(settings))
        ThrowOpenError(error, path);
    reader->SetTransmitLimit(WinQSizeOut);
    // Line events are watched only when a handler is assigned, so handlers set after Open receive
    // nothing until the next Open.
    reader->SetWatchLines(OnCTSChanged || OnDSRChanged || OnRingChanged || OnRLSDChanged);
    // A partial message of an earlier session would otherwise prefix the first one of this.
    PendingText_.clear();

    {
        std::lock_guard<std::mutex> lock(Lock_);
        Thread_ = std::move(thread);
        Opened_.store(true);
    }
    reader->Start();
    if (OnPortOpen)
        OnPortOpen(this);
}

void TComPort2::Close() {
    std::unique_ptr<TCommThread> thread;
    {
        std::lock_guard<std::mutex> lock(Lock_);
        if (!Thread_)
            return;
        thread = std::move(Thread_);
        Opened_.store(false);
    }
    // Thread_ is already null, so a woken writer finds no thread and returns false.
    RoomChanged();  // a writer waiting for room gives up
    // Lock_ is released by now, so a call that takes it meanwhile finds no thread and returns
    // instead of waiting for the shutdown.
    thread->Shutdown();
    TCommThread::Dispose(std::move(thread));
    if (OnPortClose)
        OnPortClose(this);
}

bool TComPort2::SetBaud(uint32_t baud) {
    std::lock_guard<std::mutex> lock(Lock_);
    // Stored even while closed, so the next Open uses it; a closed port reports success.
    Baud_ = baud;
    if (!Thread_)
        return true;
    return Thread_->ApplyBaud(baud) == 0;
}

void TComPort2::ResetLine() {
    std::lock_guard<std::mutex> lock(Lock_);
    if (Thread_)
        Thread_->ResetLine();
}

bool TComPort2::Write(const std::string& data) {
    if (!WaitForRoom(data.size()))
        return false;
    std::lock_guard<std::mutex> lock(Lock_);
    if (!Thread_)
        return false;
    return Thread_->WriteBytes(data.data(), data.size());
}

std::chrono::milliseconds TComPort2::StallTime() const {
    return StallTimeAt(Baud());
}

std::chrono::milliseconds TComPort2::StallTimeAt(uint32_t baud) const {
    // The line takes bytes in bursts: the kernel asks for more once its buffer of a few KiB
    // has nearly gone out, which at a low speed takes seconds.
    constexpr uint64_t kKernelBufferBits = 4096 * 10;
    const uint64_t rate = std::max<uint32_t>(baud, 1);
    // At 9600 baud: 2 × 40960 × 1000 / 9600 gives 8533 ms on top of StallMs; at 115200 baud about
    // 711 ms. A rate of 0 counts as 1 to avoid dividing by zero.
    return std::chrono::milliseconds(StallMs + 2 * kKernelBufferBits * 1000 / rate);
}

void TComPort2::RoomChanged() {
    {
        std::lock_guard<std::mutex> lock(RoomLock_);
        // A counter rather than a bare notify: a writer that read it before checking for room sees
        // the change even if the notify came before it started to wait.
        ++RoomEvents_;
    }
    RoomSignal_.notify_all();
}

bool TComPort2::WaitForRoom(size_t count) {
    // Looked at this often while waiting, besides when the reader reports bytes taken.
    constexpr auto kRecheck = std::chrono::milliseconds(50);
    // Worked out at the first miss only: most writes find room at once.
    std::chrono::milliseconds stall{};
    std::chrono::steady_clock::time_point deadline;
    uint64_t flushed = 0;
    for (bool first = true;; first = false) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(RoomLock_);
            seen = RoomEvents_;
        }
        {
            // Not held while waiting: the owner must be able to close the port meanwhile.
            std::lock_guard<std::mutex> lock(Lock_);
            if (!Thread_)
                return false;
            // Flushing is asked for only after a first miss, on each later pass.
            if (!first)
                Thread_->FlushTransmit();
            if (Thread_->HasRoom(count))
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (first)
                stall = StallTimeAt(Baud_);  // Lock_ is held: not through Baud()
            // The deadline moves on whenever more bytes have gone out, so a slow but moving line
            // never times out; only a whole stall time without progress ends the wait.
            if (first || Thread_->BytesFlushed() != flushed) {
                flushed = Thread_->BytesFlushed();
                deadline = now + stall;
            } else if (now >= deadline) {
                // Nothing went out for the whole time: the device is as good as gone.
                Thread_->ReportStalled();
                return false;
            }
        }
        std::unique_lock<std::mutex> room(RoomLock_);
        // Wakes on the next RoomChanged or after 50 ms, whichever comes first, and checks again.
        RoomSignal_.wait_for(room, kRecheck, [&] { return RoomEvents_ != seen; });
    }
}

bool TComPort2::ModemLine(int state, int line) {
    // Any state other than 0 or 1 is refused without touching the port.
    if (state != 0 && state != 1)
        return false;
    std::lock_guard<std::mutex> lock(Lock_);
    if (!Thread_)
        return false;
    return Thread_->SetModemLines(line, state == 1);
}

bool TComPort2::SetDTR(int state) {
    return ModemLine(state, TIOCM_DTR);
}
bool TComPort2::SetRTS(int state) {
    return ModemLine(state, TIOCM_RTS);
}

bool TComPort2::ModemStatus(uint32_t* status) const {
    std::lock_guard<std::mutex> lock(Lock_);
    // A closed port reads as all lines low.
    return Thread_ && Thread_->ModemStatus(status);
}

bool TComPort2::GetCTS() const {
    uint32_t s = 0;
    return ModemStatus(&s) && (s & kMsCTS);
}

bool TComPort2::GetDSR() const {
    uint32_t s = 0;
    return ModemStatus(&s) && (s & kMsDSR);
}

bool TComPort2::GetRing() const {
    uint32_t s = 0;
    return ModemStatus(&s) && (s & kMsRing);
}

bool TComPort2::GetRLSD() const {
    uint32_t s = 0;
    return ModemStatus(&s) && (s & kMsRLSD);
}

std::string TComPort2::Terminator() const {
    std::string text;
    // A terminator of CR LF reads "#13#10".
    for (unsigned char c : Terminator_) {
        text += '#';
        text += std::to_string(c);
    }
    return text;
}

void TComPort2::SetTerminator(const std::string& text) {
    Terminator_.clear();
    std::string rest = text.empty() ? std::string() : text.substr(1);  // the leading "#"
    while (!rest.empty()) {
        size_t hash = rest.find('#');
        std::string part = rest.substr(0, hash);
        rest = (hash == std::string::npos) ? std::string() : rest.substr(hash + 1);
        int32_t code = 0;
        try {
            // The first character is dropped whatever it is, and each part between "#" signs is
            // read as a number.
            code = StrToInt(part);
        } catch (const EConvertError&) {
            Terminator_ = "\r\n";
            throw EComError(
                "Illegal terminator String.\rformat : #<asciicode>#<asciicode>#<...>\r"
                "example: #13#10");
        }
        // Only the low byte is kept, so 269 stores the same byte as 13.
        Terminator_ += static_cast<char>(static_cast<uint8_t>(code));
    }
    // An empty text, or one that is only "#", leaves the terminator empty and throws.
    if (Terminator_.empty())
        throw EComError("Terminator String cannot be empty!");
}

void TComPort2::HandleBytesQueued(TCommThread* reader, size_t count) {
    if (count == 0)
        return;
    std::string block(count, '\0');
    // The block shrinks to what ReadBytes actually returned.
    block.resize(reader->ReadBytes(block.data(), count));
    // Bytes arriving while closed or with no callback are read and discarded.
    if (block.empty() || !Opened_.load() || !ReceiveCallBack)
        return;

    if (ReceiveMode == rmRAW) {
        // Raw mode passes each block as it came and leaves PendingText_ untouched.
        ReceiveCallBack(block);
        return;
    }
    PendingText_ += block;
    // Every complete message goes out now: one left pending would wait for bytes that the
    // device may never send.
    while (Opened_.load() && !Terminator_.empty()) {
        size_t at = PendingText_.find(Terminator_);
        if (at == std::string::npos)
            break;
        // Each message keeps its terminator: with CR LF, pending "A\r\nB" yields "A\r\n" and keeps
        // "B" for the next block.
        std::string message = PendingText_.substr(0, at + Terminator_.size());
        PendingText_.erase(0, message.size());
        ReceiveCallBack(message);
    }
}

void TComPort2::HandleLineEvents(uint32_t mask, uint32_t status) {
    // Handlers fire in the order CTS, DSR, RLSD, Ring, then error, each only when its bit is in
    // mask.
    if ((mask & kEvCTS) && OnCTSChanged)
        OnCTSChanged((status & kMsCTS) != 0);
    if ((mask & kEvDSR) && OnDSRChanged)
        OnDSRChanged((status & kMsDSR) != 0);
    if ((mask & kEvRLSD) && OnRLSDChanged)
        OnRLSDChanged((status & kMsRLSD) != 0);
    if ((mask & kEvRing) && OnRingChanged)
        OnRingChanged((status & kMsRing) != 0);
    if ((mask & kEvErr) && OnError)
        OnError(this);
}

void TComPort2::HandleVanished() {
    // Close fires OnPortClose, so the owner learns of the loss as from any close.
    Close();
}
