#pragma once
// The boot monitor (and the mini boot, which speaks the same protocol): the "%" / "." handshake
// answered by a record of type 0x11, then one command record per CR-ended line, each answered
// with ".1" (done), ".0" (refused, or not a valid record), a record of type 0x13 (unknown
// command) or a reply record. Start command 0x1D opens a flash programming session (the flash
// is erased when the first image line arrives, so that a JTAG session, which starts with the
// same command, leaves it alone); 0x18 opens a boot upload into the RAM window, cleared first.
// Image lines (types 0x00 to 0x05) go to the open session. The mini boot's restart (0x10) after
// an extended boot upload leaves the device with a boot monitor, as the recovery of a device
// without one ends.

#include <cstdint>
#include <random>
#include <string>

#include "DeviceData.h"
#include "DeviceEvent.h"
#include "programming/IntelHex.h"

class TBootMonitor {
  public:
    static constexpr uint8_t kReady = 0x11;
    static constexpr uint8_t kUnknown = 0x13;

    TBootMonitor(TDeviceData& data, std::mt19937& random) : data_(data), random_(random) {}

    // Started afresh (after a restart or a jump into the mini boot).
    void Enter(bool mini);
    // Forgets a line that was only partly received.
    void ResetLine();
    bool Feed(char c, TDeviceEvent& event);

    bool Mini() const { return mini_; }
    uint32_t ImageLines() const { return imageLines_; }
    uint32_t Naks() const { return naks_; }

  private:
    enum class TSession { None, Flash, Ram };

    void HandleLine(TDeviceEvent& event);
    void HandleRecord(const HexRecord& rec, TDeviceEvent& event);
    void HandleImageLine(const HexRecord& rec, TDeviceEvent& event);
    void Ack(TDeviceEvent& event, const std::string& note);
    void Nak(TDeviceEvent& event, const std::string& note);
    void Value(TDeviceEvent& event, uint8_t type, uint16_t value, const std::string& note);

    TDeviceData& data_;
    std::mt19937& random_;
    bool mini_ = false;
    bool inRecord_ = false;
    std::string line_;
    TSession session_ = TSession::None;
    bool eraseArmed_ = false;
    bool ramCorrupted_ = false;
    bool extBootLoaded_ = false;  // the RAM holds an uploaded extended boot
    uint32_t extended_ = 0;
    uint32_t sessionLines_ = 0;  // image lines accepted in this session
    uint32_t naksForLine_ = 0;
    uint32_t imageLines_ = 0;  // image lines accepted in all
    uint32_t naks_ = 0;
};
