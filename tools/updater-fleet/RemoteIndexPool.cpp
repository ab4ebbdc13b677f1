/*
 * Hands out indexes 0 to 255, lowest free first. An index is skipped while this pool holds it, or
 * while a live process has its control or status slot open (by default, a listening slot in the
 * mail slot folder). Release only clears the held flag.
 */
#include "RemoteIndexPool.h"

#include "platform/FileNames.h"
#include "remote/MailSlot.h"
#include "remote/UpdaterControl.h"

TRemoteIndexPool::TRemoteIndexPool(TSlotLive live) : live_(std::move(live)) {
    if (!live_)
        live_ = [](const std::string& name) {
            return TMailSlot::IsListening(JoinPath(TMailSlot::Folder(), name));
        };
}

std::optional<uint8_t> TRemoteIndexPool::Take() {
    for (size_t i = 0; i < held_.size(); ++i) {
        if (held_[i])
            continue;
        const auto index = static_cast<uint8_t>(i);
        if (live_(TUpdaterControl::ControlSlotName(index)) ||
            live_(TUpdaterControl::StatusSlotName(index)))
            continue;
        held_[i] = true;
        return index;
    }
    return std::nullopt;
}

void TRemoteIndexPool::Release(uint8_t index) {
    held_[index] = false;
}
