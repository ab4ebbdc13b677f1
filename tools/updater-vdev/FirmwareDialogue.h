#pragma once
// The running firmware in report mode. "?" (or a number followed by "?") is answered with the
// report "DEV<type>" CR LF. "<n>yU" stores n in the variable "UPDATER" and reports "yU<n>" CR LF;
// the values 1 then 254 make the firmware restart into its boot monitor. The terminal syntax of
// older firmware, "yU<n>" CR, is answered with "<n>yU" CR LF, and there 2 then 253 do the same.

#include <string>

#include "DeviceData.h"
#include "DeviceEvent.h"

class TFirmwareDialogue {
  public:
    explicit TFirmwareDialogue(TDeviceData& data) : data_(data) {}

    // Forgets a command that was only partly received.
    void Reset();
    // Takes one received byte; true when it completed a command, described in event.
    bool Feed(char c, TDeviceEvent& event);

  private:
    enum class TStage { Idle, GotY, Terminal };

    void SetUpdater(const std::string& digits, bool terminal, TDeviceEvent& event);

    TDeviceData& data_;
    TStage stage_ = TStage::Idle;
    std::string digits_;
};
