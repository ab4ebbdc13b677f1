#include "programming/ComBuffer.h"

#include <chrono>
#include <thread>

#include "programming/FileLines.h"

// A data file's line and its CR must fit the one datagram a device takes.
static_assert(TFileLines::kMaxLineLength + 1 <= TComDriver::kMaxDatagram);

namespace {

// Longer than a reply over a local network usually takes, far shorter than one over a serial
// line at any usual speed.
constexpr int64_t kSpinAfterSendNs = 500'000;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spinning only pays when another core runs the thread that delivers the data.
const bool kSeveralCores = std::thread::hardware_concurrency() > 1;

}  // namespace

TCombuffer::TCombuffer(TComDriverOptions driverOptions)
    : driver_(std::make_unique<TComDriverUpdater>(std::move(driverOptions))) {
    driver_->OnDataArrived = [this](TComDriver& sender) { OnDriverData(sender); };
    // The managers query the device themselves; the driver's own presence poll never runs.
    driver_->SetPollingSuspended(true);
    driver_->SetAutoInitialize(false);
}

TCombuffer::~TCombuffer() {
    driver_->SetConnectionType(ctNONE);
    driver_.reset();
}

std::string TCombuffer::GetText() {
    std::lock_guard<std::mutex> lock(receiveLock_);
    return text_;
}

void TCombuffer::SetText(const std::string& text) {
    std::lock_guard<std::mutex> lock(receiveLock_);
    text_ = text;
}

void TCombuffer::Append(const std::string& text) {
    std::lock_guard<std::mutex> lock(receiveLock_);
    text_ += text;
}

bool TCombuffer::SpinForData() {
    if (!kSeveralCores || lastReplyDelayNs_ > kSpinAfterSendNs)
        return false;
    const int64_t until = lastSendNs_ + kSpinAfterSendNs;
    while (NowNs() < until) {
        if (dataArrived_.IsSet())
            return true;
        CpuRelax();
    }
    return false;
}

void TCombuffer::WaitForData(bool wait) {
    if (wait && (SpinForData() || dataArrived_.Wait(1)))
        dataArrived_.Reset();
}

int TCombuffer::Find(const std::string& pattern, bool wait) {
    size_t pos;
    {
        std::lock_guard<std::mutex> lock(receiveLock_);
        pos = text_.find(pattern);
    }
    if (pos != std::string::npos)
        return static_cast<int>(pos) + 1;
    WaitForData(wait);
    return 0;
}

bool TCombuffer::HasData(bool wait) {
    bool has;
    {
        std::lock_guard<std::mutex> lock(receiveLock_);
        has = !text_.empty();
    }
    if (!has)
        WaitForData(wait);
    return has;
}

std::string TCombuffer::Copy(int start, int count) {
    std::lock_guard<std::mutex> lock(receiveLock_);
    if (start < 1)
        start = 1;
    if (count <= 0 || static_cast<size_t>(start) > text_.size())
        return std::string();
    return text_.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(count));
}

void TCombuffer::Delete(int start, int count) {
    std::lock_guard<std::mutex> lock(receiveLock_);
    if (start < 1 || count <= 0 || static_cast<size_t>(start) > text_.size())
        return;
    text_.erase(static_cast<size_t>(start) - 1, static_cast<size_t>(count));
}

void TCombuffer::SendRaw(const std::string& text) {
    std::lock_guard<std::mutex> lock(sendLock_);
    // Before the send: a reply may be delivered before SendRaw returns.
    lastSendNs_ = NowNs();
    awaitingReply_ = true;
    driver_->SendRaw(text);
}

void TCombuffer::SendLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\r';
    SendRaw(line);
}

namespace {

// The record a short reply stands for: built and decoded as a device's record would be.
HexRecord ShortReplyRecord(uint8_t type) {
    HexRecord rec;
    DecodeRecord(BuildRecord(type, 0, ""), rec);
    return rec;
}

}  // namespace

void TCombuffer::SetShortReply(uint8_t type) {
    // Built once: every line of a transfer is answered by one of the two.
    static const HexRecord kAck = ShortReplyRecord(kRecAck);
    static const HexRecord kNak = ShortReplyRecord(kRecNak);
    LastRecord = type == kRecAck ? kAck : kNak;
}

bool TCombuffer::ReceiveRecord(bool wait) {
    // The line is taken off the text at once: whatever it turns out to be, it is consumed.
    std::string line;
    {
        std::lock_guard<std::mutex> lock(receiveLock_);
        const size_t cr = text_.find('\r');
        if (cr != std::string::npos) {
            line.assign(text_, 0, cr + 1);
            text_.erase(0, cr + 1);
        }
    }
    if (line.empty()) {
        WaitForData(wait);
        return false;
    }
    bool result = false;
    const size_t n = line.size();  // the CR is line[n - 1]
    if (n >= 3 && line[n - 3] == '.' && (line[n - 2] == '1' || line[n - 2] == '0')) {
        SetShortReply(line[n - 2] == '1' ? kRecAck : kRecNak);
        result = true;
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
        const std::string record = line.substr(colon, n - 1 - colon);
        // Decoded into a fresh record, so that short data never reads bytes of an older one.
        HexRecord rec;
        if (IsValidRecord(record) && DecodeRecord(record, rec)) {
            LastRecord = rec;
            if (rec.Type == 0x24 || rec.Type == 0x25) {
                const int value = ReadBE16(rec.Data, 0);
                const TProgressEvent& event = rec.Type == 0x24 ? OnProgressMax : OnProgressPos;
                if (event)
                    event(0, value);
            } else {
                result = true;
            }
        }
    }
    return result;
}

void TCombuffer::OnDriverData(TComDriver& sender) {
    if (awaitingReply_.exchange(false))
        lastReplyDelayNs_ = NowNs() - lastSendNs_;
    Append(sender.ReadAll());
    ++arrivals_;
    dataArrived_.Set();
}
