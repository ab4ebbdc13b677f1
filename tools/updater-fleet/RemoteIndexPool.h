#pragma once
// The remote indexes updater-fleet gives its programs: one per running program, never one
// that this fleet holds already, nor one whose control or status slot a live process (another
// updater, a controller) has open in the slot folder.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TRemoteIndexPool {
  public:
    // Whether a live process has the slot of that name open.
    using TSlotLive = std::function<bool(const std::string& slotName)>;

    // Without a test: the slots of the per-user slot folder.
    explicit TRemoteIndexPool(TSlotLive live = {});

    // The lowest free index; nullopt when all 256 are taken.
    std::optional<uint8_t> Take();
    void Release(uint8_t index);

  private:
    TSlotLive live_;
    std::array<bool, 256> held_{};
};
