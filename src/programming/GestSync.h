#pragma once
// The "%" instructions: they open the link in the mode and speed each dialogue needs, take the
// device from its running firmware into its boot code and make contact there.
//
//   "%o"  open the link raw for the ROM boot loader
//   "%f"  store the operand as the run's link mode ("g": later switches keep the link as is)
//   "%p"  synchronise with the ROM boot loader ("?", "Synchronized", crystal, "A 0"); with link
//         mode "p" or "g" a silent loader is polled again about once a second, after OnRetry
//   "%a"  firmware to boot monitor: "DEV" checked against the device list, "UPDATER" set to 1
//         then 254 in report mode, then the "%" / "." handshake at 115200 baud, repeated until
//         the monitor answers with its ready record
//   "%t"  succeeds when the boot monitor does not answer ("r": the terminal syntax of older
//         firmware); fails without a message when it does
//
// Every wait is a deadline on the injected clock, looked at once per step.

#include <cstdint>
#include <functional>
#include <string>

#include "programming/GestProg.h"

enum class TGestSyncState : uint8_t {
    Idle = 0,
    OpenRomLink = 1,          // %o
    SetLinkMode = 2,          // %f
    RomPoll = 3,              // %p: open raw, send "?"
    RomWaitSynchronized = 4,  // "Synchronized", or poll again
    RomWaitSyncOk = 5,        // "OK" to "Synchronized"
    RomWaitCrystalOk = 6,     // "OK" to the crystal frequency
    RomWaitEchoOff = 7,       // "0" to "A 0"
    FirmwareOpen = 8,         // %a: report mode, ask for "DEV"
    FirmwareWaitType = 9,     // "DEV" reported, or no firmware answers
    FirmwareWaitUpdater1 = 10,
    FirmwareWaitUpdater254 = 11,
    RestartPause = 12,      // the firmware restarts into its boot monitor
    MonitorOpen = 13,       // raw 115200, send "%"
    MonitorWaitDot = 14,    // "." answers the "%"
    MonitorWaitReady = 15,  // the ready record after our "."
    TestTerminalOpen = 16,  // %t=r: raw 9600, wait for the firmware's "?" prompt
    TestTerminalPrompt = 17,
    TestTerminalWait2 = 18,  // "2yU" answers "yU2"
    TestTerminalPause = 19,
    TestTerminalWait253 = 20,  // "253yU" answers "yU253"
    TestFirmwareOpen = 21,     // %t: report mode, ask for "DEV"
    TestFirmwareWaitType = 22,
    TestWaitUpdater1 = 23,
    TestWaitUpdater254 = 24,
    TestRestartPause = 25,
    TestMonitorOpen = 26,  // raw 115200, send "%" (Tries times at most)
    TestMonitorWaitDot = 27,
    TestMonitorWaitReady = 28,
    Finished = 29,  // the instruction has ended; the line is released next
};

class TGestSync : public TGestProgMachine<TGestSyncState, TGestSyncState::Finished> {
  public:
    static constexpr uint8_t kRecReady = 0x11;
    static constexpr uint32_t kRomWaitMs = 500;
    static constexpr uint32_t kTypeWaitMs = 500;
    static constexpr uint32_t kStepWaitMs = 1000;
    static constexpr uint32_t kTerminalPromptWaitMs = 5000;
    static constexpr uint32_t kTerminalPauseMs = 500;
    // "%" attempts of "%t" after the firmware confirmed the switch, and when none answered.
    static constexpr int32_t kTestTries = 5;

    using TGestProgMachine::TGestProgMachine;

    void Step() override;

    // Tick at which the current wait ends.
    uint32_t Deadline = 0;
    // Called before each new poll of the ROM boot loader (the sequencer forwards it).
    std::function<void(TGestSync& sender)> OnRetry;
    // "%" attempts left to "%t".
    int32_t Tries = 0;

  private:
    void Start();
    // Opens the link in the profile of the three flags (see the sequencer's SwitchLink);
    // false (the run failed with message) when it cannot be opened.
    bool Open(bool first, bool second, bool third, const char* message);
    void WaitFor(uint32_t ms) { Deadline = After(ms); }
    bool Expired() const { return Reached(Deadline); }
    // Report mode: once the firmware has reported "DEV", a known type gets "UPDATER" := 1.
    void OnDeviceType(TState next);
    // Report mode: once "UPDATER" reads back value (1, then 254), the next step of the switch;
    // a second without it fails the run.
    void OnUpdater(uint16_t value, TState next);
    void PauseUntilDeadline(TState next);
    // Raw mode: a whole reply line of the ROM boot loader; waits at most 1 ms.
    void OnRomReply(const char* expected, const std::string& send, TState next);
    // Raw mode: the loader's status after "A 0".
    void OnEchoOffReply();
    void OnMonitorDot();
    void OnTestMonitorDot();
    void OnTestMonitorReady();
    // Nothing to look at in this step: a short pause instead of spinning.
    void PauseStep();
};

// The message of a link that cannot be opened.
extern const char kMsgPortUnavailable[];
