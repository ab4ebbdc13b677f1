#include "comm/ComPort2.h"

#include <sys/ioctl.h>

#include <cerrno>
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

[[noreturn]] void TComPort2::ThrowOpenError(int error) {
    throw EComError("TCOMPORT : cannot open " + Port + "\r\n" + std::strerror(error));
}

void TComPort2::Open() {
    if (Opened_.load())
        return;
    std::string path = TSerialDeviceMap::DevicePath(Port);
    if (path.empty())
        ThrowOpenError(ENOENT);

    auto thread = std::make_unique<TCommThread>(path);
    if (!thread->Valid())
        ThrowOpenError(thread->OpenError());
    TCommThread* reader = thread.get();
    reader->OnBytesQueued = [this, reader](size_t count) { HandleBytesQueued(reader, count); };
    reader->OnLineEvents = [this](uint32_t mask, uint32_t status) {
        HandleLineEvents(mask, status);
    };
    reader->OnVanished = [this] { HandleVanished(); };

    TLineSettings settings;
    settings.Baud = Baud_;
    settings.DataBits = DataBits;
    settings.StopBits = StopBits;
    settings.Parity = Parity;
    if (int error = reader->ApplySettings(settings))
        ThrowOpenError(error);
    reader->SetTransmitLimit(WinQSizeOut);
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
    thread->Shutdown();
    TCommThread::Dispose(std::move(thread));
    if (OnPortClose)
        OnPortClose(this);
}

bool TComPort2::SetBaud(uint32_t baud) {
    std::lock_guard<std::mutex> lock(Lock_);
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
    std::lock_guard<std::mutex> lock(Lock_);
    if (!Thread_)
        return false;
    return Thread_->WriteBytes(data.data(), data.size());
}

bool TComPort2::ModemLine(int state, int line) {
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
            code = StrToInt(part);
        } catch (const EConvertError&) {
            Terminator_ = "\r\n";
            throw EComError(
                "Illegal terminator String.\rformat : #<asciicode>#<asciicode>#<...>\r"
                "example: #13#10");
        }
        Terminator_ += static_cast<char>(static_cast<uint8_t>(code));
    }
    if (Terminator_.empty())
        throw EComError("Terminator String cannot be empty!");
}

void TComPort2::HandleBytesQueued(TCommThread* reader, size_t count) {
    if (count == 0)
        return;
    std::string block(count, '\0');
    block.resize(reader->ReadBytes(block.data(), count));
    if (block.empty() || !Opened_.load() || !ReceiveCallBack)
        return;

    if (ReceiveMode == rmRAW) {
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
        std::string message = PendingText_.substr(0, at + Terminator_.size());
        PendingText_.erase(0, message.size());
        ReceiveCallBack(message);
    }
}

void TComPort2::HandleLineEvents(uint32_t mask, uint32_t status) {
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
    Close();
}
