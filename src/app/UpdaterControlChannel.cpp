/*
 * Adapts a TUpdaterControl, owned and set up for the given index and side, to the TRemoteChannel
 * interface. Every call is passed straight to it; only record types reach OnRecord, and a failed
 * Start also writes the control's error text to the console.
 */
#include "app/UpdaterControlChannel.h"

#include <algorithm>

#include "app/ShowMessageBox.h"
#include "remote/UpdaterControl.h"

TUpdaterControlChannel::TUpdaterControlChannel(uint8_t index)
    : control_(std::make_unique<TUpdaterControl>()) {
    control_->SetIndex(index);
    control_->SetSide(true);
    // The hook forwards only the record type and ignores records while OnRecord is empty.
    control_->OnRecord = [this](TUpdaterControl&, uint8_t type, uint8_t, const uint8_t*, uint16_t) {
        if (OnRecord)
            OnRecord(type);
    };
}

TUpdaterControlChannel::~TUpdaterControlChannel() = default;

bool TUpdaterControlChannel::OpenPeer() {
    return control_->OpenPeer();
}

bool TUpdaterControlChannel::Start() {
    if (control_->Start())
        return true;
    WriteConsoleLine(true, control_->Error());
    return false;
}

void TUpdaterControlChannel::SendText(const std::string& text) {
    control_->SendText(text);
}

void TUpdaterControlChannel::SendProgress(int bar, int percent) {
    // Clamping before the narrowing cast keeps out-of-range values from wrapping: 150 becomes 100
    // and -5 becomes 0.
    control_->SendProgress(static_cast<uint8_t>(bar),
                           static_cast<uint8_t>(std::clamp(percent, 0, 100)));
}

void TUpdaterControlChannel::SendEvent(uint8_t type) {
    control_->SendEvent(type);
}

std::unique_ptr<TRemoteChannel> MakeUpdaterControlChannel(uint8_t index) {
    return std::make_unique<TUpdaterControlChannel>(index);
}
