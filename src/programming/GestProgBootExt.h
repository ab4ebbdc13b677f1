#pragma once
// "Le" uploads the extended boot image (an Intel HEX file) into the device's RAM through the
// boot monitor, one acknowledged record at a time, and compares the checksum the device
// reports with the one computed over the RAM map's window; "Lu" erases it again. No reply
// times out: a silent device is left to the user's stop.

#include <cstdint>
#include <string>

#include "programming/FileLines.h"
#include "programming/GestProg.h"

enum class TGestProgBootExtState : uint8_t {
    Idle = 0,
    Start = 1,          // Le: load the image, send the upload command
    WaitStart = 2,      // acknowledgement of the upload command
    BeginTransfer = 7,  // progress bar set up
    SendLine = 8,       // the line at LineIndex goes out
    WaitLine = 9,       // its acknowledgement or refusal
    AskChecksum = 10,   // the checksum query goes out
    WaitChecksum = 11,  // the device's checksum, compared
    Erase = 12,         // Lu: the erase command goes out
    WaitErase = 13,     // its acknowledgement
    Finished = 14,      // the instruction has ended; the line is released next
};

class TGestProgBootExt
    : public TGestProgMachine<TGestProgBootExtState, TGestProgBootExtState::Finished> {
  public:
    static constexpr uint8_t kCmdUpload = 0x18;
    static constexpr uint8_t kCmdChecksum = 0x19;
    static constexpr uint8_t kCmdErase = 0x28;
    // The device RAM the image is checked in.
    static constexpr uint32_t kRamWindow = 32768;

    using TGestProgMachine::TGestProgMachine;

    void Step() override;

    // The checksum the device must report for the loaded image: the window's bytes from
    // MAP_RAM_ITVECTORS_START to MAP_FUNC_BOOTEXT2MINI_END, 0xFF where the image puts nothing.
    uint16_t ExpectedChecksum() const;

    std::string FilePath;
    TFileLines Lines;

  protected:
    void DropFiles() override { Lines.Clear(); }

  private:
    void OnChecksum();
};
