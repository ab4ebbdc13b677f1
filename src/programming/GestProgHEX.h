#pragma once
// "Th": programs a firmware image into the device through its boot monitor. The start command
// 0x1D announces the programming and is acknowledged once the device is ready (it may report
// its progress meanwhile); then the image file goes out line by line, unchanged, with one line
// in flight: each line is acknowledged (".1") or refused (".0") and then sent again. More than
// 300 refusals in one transfer end the run. No reply ever times out: a silent device is left
// to the user's stop.

#include <cstdint>
#include <string>

#include "programming/FileLines.h"
#include "programming/GestProg.h"

enum class TGestProgHEXState : uint8_t {
    Idle = 0,
    Start = 1,          // load the image, send the start command
    WaitStart = 2,      // acknowledgement of the start command
    BeginTransfer = 3,  // progress bar set up
    SendLine = 4,       // the line at LineIndex goes out
    WaitLine = 5,       // its acknowledgement or refusal
    Finished = 6,       // the instruction has ended; the line is released next
};

class TGestProgHEX : public TGestProgMachine<TGestProgHEXState, TGestProgHEXState::Finished> {
  public:
    static constexpr uint8_t kCmdStart = 0x1D;

    using TGestProgMachine::TGestProgMachine;

    void Step() override;

    std::string FilePath;
    TFileLines Lines;

  protected:
    void DropFiles() override { Lines.Clear(); }
};
