#pragma once
// The driver the program creates: two device variables, "DEV" (the device type, which the
// device reports when asked with "?") and "UPDATER" (the update request, written with "yU"), and
// presence decided by a non-zero device type.

#include "comm/ComDriver.h"

class TComDriverUpdater : public TComDriver {
  public:
    enum : int { kVarDev = 0, kVarUpdater = 1 };

    explicit TComDriverUpdater(TComDriverOptions options = {});
    ~TComDriverUpdater() override = default;

    bool DecodeConnected(uint16_t value) override { return value != 0; }
    // Clears "DEV" and asks the device for it.
    void RequestConnectionCheck() override;
    bool ReadConnected() override { return DecodeConnected(GetValue(kVarDev)); }
    // Sends the digit 0 followed by "?".
    void LinkLost() override { SendValue(kVarDev, 0); }
    void StartInitialization() override {}
    bool InitializationDone() override { return true; }
};
