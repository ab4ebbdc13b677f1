#pragma once
// "Tj": plays a JTAG command file through the boot monitor's JTAG engine. Each line of the
// command file is a record, one operation, sent unchanged with one line in flight. A record
// type with bit 0x10 set is a capture line: the device answers with the TDO bits it shifted
// out, compared with the same line of the ".tdo" file under the same line of the ".mask" file
// (an empty mask line means no compare). Every other line needs an acknowledgement. Failures
// of a line end the instruction, not the run: the script decides.

#include <cstdint>
#include <string>

#include "programming/FileLines.h"
#include "programming/GestProg.h"
#include "programming/IntelHex.h"

enum class TGestProgJTAGState : uint8_t {
    Idle = 0,
    Start = 1,        // the start command goes out
    WaitStart = 2,    // its acknowledgement; the three files are loaded then
    SendLine = 3,     // the line at LineIndex goes out (or the file has ended)
    WaitCapture = 4,  // the captured TDO data of a capture line
    WaitAck = 5,      // the acknowledgement of any other line
    Finished = 6,     // the instruction has ended; the line is released next
};

class TGestProgJTAG : public TGestProgMachine<TGestProgJTAGState, TGestProgJTAGState::Finished> {
  public:
    static constexpr uint8_t kCmdStart = 0x1D;
    static constexpr uint8_t kCapture = 0x10;

    using TGestProgMachine::TGestProgMachine;

    void Step() override;

    TFileLines Lines;
    TFileLines TdoLines;
    TFileLines MaskLines;
    std::string TdoPath;
    std::string MaskPath;
    // The command line being executed, decoded.
    HexRecord CurrentRecord;

  protected:
    void DropFiles() override {
        Lines.Clear();
        TdoLines.Clear();
        MaskLines.Clear();
    }

  private:
    bool LoadFiles();
    void OnStartReply();
    void SendLine();
    void OnCapture();
    void OnAck();
};
