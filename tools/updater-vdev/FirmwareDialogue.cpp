/*
 * Parses report-mode input one byte at a time. Digits collect in digits_, 'y' moves to GotY, and
 * 'U' after 'y' either completes the form "<n>yU" or enters the terminal form, which CR or LF
 * completes. Completed UPDATER commands go through SetUpdater, which changes the shared device
 * data and may set event.Next to a restart mode.
 */
#include "FirmwareDialogue.h"

#include "platform/Text.h"

namespace {
constexpr size_t kMaxDigits = 6;
}

void TFirmwareDialogue::Reset() {
    stage_ = TStage::Idle;
    digits_.clear();
}

bool TFirmwareDialogue::Feed(char c, TDeviceEvent& event) {
    const bool digit = c >= '0' && c <= '9';
    if (digit) {
        // Digits after a 'y' start a new number: for "5y7", the '7' resets the stage and digits_
        // becomes "7".
        if (stage_ == TStage::GotY)
            Reset();
        // Digits beyond six are dropped, so stoul always gets a short number.
        if (digits_.size() < kMaxDigits)
            digits_ += c;
        return false;
    }
    if (c == '?') {
        event.Input = digits_ + "?";
        event.Reply = Format("DEV%u\r\n", data_.DeviceType);
        event.Note = Format("device type %u reported", data_.DeviceType);
        Reset();
        return true;
    }
    if (c == 'y' && stage_ != TStage::Terminal) {
        stage_ = TStage::GotY;
        return false;
    }
    if (c == 'U' && stage_ == TStage::GotY) {
        if (!digits_.empty()) {
            const std::string digits = digits_;
            Reset();
            SetUpdater(digits, false, event);
            return true;
        }
        stage_ = TStage::Terminal;
        return false;
    }
    if ((c == '\r' || c == '\n') && stage_ == TStage::Terminal && !digits_.empty()) {
        const std::string digits = digits_;
        Reset();
        SetUpdater(digits, true, event);
        return true;
    }
    // Any other byte drops the partial command. A 'y' reaching this point was received in the
    // Terminal stage, and it starts over at GotY.
    Reset();
    if (c == 'y')
        stage_ = TStage::GotY;
    else
        event.Ignored = c != '\r' && c != '\n';
    return false;
}

void TFirmwareDialogue::SetUpdater(const std::string& digits, bool terminal, TDeviceEvent& event) {
    event.Input = terminal ? "yU" + digits + "\r" : digits + "yU";
    const unsigned long value = std::stoul(digits);
    const uint16_t previous = data_.UpdaterValue;
    // A value above 255 leaves UPDATER unchanged, but a reply is still sent with the kept value:
    // "300yU" answers "yU" followed by the previous value.
    if (value > 255) {
        event.Note = Format("UPDATER value %lu out of range, kept %u", value, previous);
    } else {
        data_.UpdaterValue = static_cast<uint16_t>(value);
        event.Note = Format("UPDATER = %lu", value);
    }
    event.Reply =
        terminal ? Format("%uyU\r\n", data_.UpdaterValue) : Format("yU%u\r\n", data_.UpdaterValue);
    // The restart depends on the previous value: 1 then 254 in the suffix form, 2 then 253 in the
    // terminal form. UPDATER then returns to 0, so the pair must be sent again for another
    // restart.
    const bool restart =
        terminal ? (previous == 2 && value == 253) : (previous == 1 && value == 254);
    if (restart) {
        data_.UpdaterValue = 0;
        if (data_.MonitorInstalled) {
            event.Next = TDeviceMode::Monitor;
            event.Note += ", restarting into the boot monitor";
        } else {
            event.Next = TDeviceMode::RomLoader;
            event.Note += ", restarting: no boot monitor, the ROM boot loader takes over";
        }
    }
}
