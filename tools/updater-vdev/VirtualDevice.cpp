/*
 * Turns received bytes into replies by feeding them one at a time to the dialogue of the current
 * mode. All dialogues share data_, and the monitor also draws on random_. When a dialogue reports
 * a finished command, Receive counts it, applies the silence and garbage faults, logs it, may
 * raise the drop request and, if the event names another mode, switches with Enter. Tick supplies
 * the firmware's periodic prompts, LinkLost forgets partial lines, and Summary reports the counts.
 */
#include "VirtualDevice.h"

#include "platform/Text.h"

const char* ModeName(TDeviceMode mode) {
    switch (mode) {
        case TDeviceMode::Firmware:
            return "firmware";
        case TDeviceMode::Monitor:
            return "monitor";
        case TDeviceMode::MiniBoot:
            return "mini-boot";
        case TDeviceMode::RomLoader:
            return "rom-loader";
        case TDeviceMode::Hung:
            return "hung";
    }
    // Reached only for a value outside the listed modes.
    return "?";
}

// A backslash is doubled so that a literal "\x01" in the data cannot be mistaken for an escaped
// byte.
std::string VisibleBytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F)
            out += Format("\\x%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The members are built in their declaration order, so data_ is built from the stored config_ and
// the dialogues are built on data_. random_ is seeded from Seed, so a given seed yields the same
// noise and monitor randomness on every run.
TVirtualDevice::TVirtualDevice(const TDeviceConfig& config, TLogFn log)
    : config_(config),
      log_(std::move(log)),
      random_(config.Seed),
      data_(config_),
      firmware_(data_),
      monitor_(data_, random_),
      rom_(data_) {
    // MiniBoot and Hung are not start modes.
    switch (config_.Start) {
        case TStartMode::Firmware:
            mode_ = TDeviceMode::Firmware;
            break;
        case TStartMode::Monitor:
            mode_ = TDeviceMode::Monitor;
            break;
        case TStartMode::RomLoader:
            mode_ = TDeviceMode::RomLoader;
            break;
    }
    Enter(mode_);
}

void TVirtualDevice::Log(const std::string& text) const {
    if (log_)
        log_(text);
}

void TVirtualDevice::Enter(TDeviceMode mode) {
    mode_ = mode;
    switch (mode) {
        case TDeviceMode::Firmware:
            firmware_.Reset();
            break;
        case TDeviceMode::Monitor:
            monitor_.Enter(false);
            break;
        case TDeviceMode::MiniBoot:
            monitor_.Enter(true);
            break;
        case TDeviceMode::RomLoader:
            rom_.Reset();
            break;
        case TDeviceMode::Hung:
            break;
    }
}

// 3 + (0..5) gives 3 to 8 symbols; sizeof - 1 leaves the terminating NUL out of the choice.
std::string TVirtualDevice::Noise() {
    static const char kNoise[] = "#&*~!^_=<>|";
    std::string noise;
    const int length = 3 + static_cast<int>(random_() % 6);
    for (int i = 0; i < length; ++i)
        noise += kNoise[random_() % (sizeof(kNoise) - 1)];
    return noise + "\r\n";
}

// The mode is read again for each byte, so a mode change in the middle of a block applies from the
// next byte on. Bytes a dialogue marks as ignored, and every byte in Hung mode, are collected and
// logged as one line before the next command's line.
std::string TVirtualDevice::Receive(std::string_view bytes) {
    stats_.BytesIn += bytes.size();
    std::string out, ignored;
    for (char c : bytes) {
        TDeviceEvent event;
        event.Next = mode_;
        bool done = false;
        switch (mode_) {
            case TDeviceMode::Firmware:
                done = firmware_.Feed(c, event);
                break;
            case TDeviceMode::Monitor:
            case TDeviceMode::MiniBoot:
                done = monitor_.Feed(c, event);
                break;
            case TDeviceMode::RomLoader:
                done = rom_.Feed(c, event);
                break;
            case TDeviceMode::Hung:
                break;
        }
        if (!done) {
            if (event.Ignored || mode_ == TDeviceMode::Hung)
                ignored += c;
            continue;
        }
        FlushIgnored(ignored);
        ++stats_.Commands;
        // Commands are counted from 1. Example: SilentAfter = 2 withholds the replies of the third
        // command and all later ones.
        const bool silent = config_.SilentAfter >= 0 &&
                            stats_.Commands > static_cast<uint64_t>(config_.SilentAfter);
        std::string reply = event.Reply;
        if (silent && !reply.empty()) {
            ++stats_.Silenced;
            reply.clear();
            event.Note += " (reply withheld: silent fault)";
            event.ImageLine = false;  // always worth a log line, like a refusal
        }
        // Noise is added after the silence check, so a withheld reply gets no noise.
        if (config_.Garbage && !reply.empty())
            reply = Noise() + reply;
        // The line is logged before the mode switch, so it names the mode that handled the
        // command.
        if (!event.ImageLine || config_.Verbose)
            Log(Format("%-10s %s -> %s  %s", ModeName(mode_), VisibleBytes(event.Input).c_str(),
                       reply.empty() ? "(none)" : VisibleBytes(reply).c_str(), event.Note.c_str()));
        out += reply;
        // Equality makes this fire once. Example: DropAfter = 5 requests the drop only after the
        // fifth command.
        if (config_.DropAfter >= 0 && stats_.Commands == static_cast<uint64_t>(config_.DropAfter))
            dropRequest_ = true;
        if (event.Next != mode_) {
            Log(Format("mode %s -> %s", ModeName(mode_), ModeName(event.Next)));
            Enter(event.Next);
        }
    }
    FlushIgnored(ignored);
    stats_.BytesOut += out.size();
    return out;
}

// Shows at most the first 60 bytes, escaped, and adds the total size when the input was longer.
void TVirtualDevice::FlushIgnored(std::string& ignored) {
    if (ignored.empty())
        return;
    constexpr size_t kShown = 60;
    std::string shown = VisibleBytes(ignored.substr(0, kShown));
    if (ignored.size() > kShown)
        shown += Format("... (%zu bytes)", ignored.size());
    Log(Format("%-10s %s -> (none)  ignored", ModeName(mode_), shown.c_str()));
    ignored.clear();
}

// lastPromptMs_ starts at 0, so the first prompt comes once nowMs reaches PromptMs. Example: with
// PromptMs = 1000, prompts come at most once a second and only in firmware mode. BytesOut counts
// each prompt even when the transport then discards it.
std::string TVirtualDevice::Tick(uint64_t nowMs) {
    if (mode_ != TDeviceMode::Firmware || config_.PromptMs == 0)
        return {};
    if (nowMs - lastPromptMs_ < config_.PromptMs)
        return {};
    lastPromptMs_ = nowMs;
    stats_.BytesOut += 3;
    return "?\r\n";
}

// Each dialogue's partial input is reset; mode_ and the stored data stay as they are.
void TVirtualDevice::LinkLost(const std::string& why) {
    ++stats_.Links;
    firmware_.Reset();
    monitor_.ResetLine();
    rom_.ResetLine();
    Log("link: " + why + "; partial input dropped, device stays in mode " + ModeName(mode_));
}

// Read-and-clear, so one request closes the connection only once.
bool TVirtualDevice::TakeDropRequest() {
    const bool drop = dropRequest_;
    dropRequest_ = false;
    return drop;
}

std::string TVirtualDevice::Summary() const {
    return Format(
        "mode %s, %llu commands, %u image lines, %u NAKs, %llu replies withheld, %u JTAG lines, "
        "flash checksum %04X, RAM checksum %04X, UPDATER %u, %llu bytes in, %llu bytes out",
        ModeName(mode_), static_cast<unsigned long long>(stats_.Commands), monitor_.ImageLines(),
        monitor_.Naks(), static_cast<unsigned long long>(stats_.Silenced), data_.Jtag.Lines(),
        data_.FirmwareChecksum(), data_.RamChecksum(), data_.UpdaterValue,
        static_cast<unsigned long long>(stats_.BytesIn),
        static_cast<unsigned long long>(stats_.BytesOut));
}
