#pragma once
// "Lm" plays a mini boot file to the device's ROM boot loader: command lines (a reply
// containing "0" awaited), data lines (streamed without a reply) and checksum lines ("OK" goes
// on, "RESEND" sends the block's data lines again). "C", "Cd" and "Ce" ask the boot monitor for
// the checksum of the boot code, post it and compare it with the operand.

#include <cstdint>
#include <optional>
#include <string>

#include "programming/FileLines.h"
#include "programming/GestProg.h"

enum class TGestProgBootMiniState : uint8_t {
    Idle = 0,
    Start = 1,            // Lm: load the file
    NextLine = 2,         // the line at LineIndex goes out (or the file has ended)
    WaitChecksum = 3,     // "OK" or "RESEND" after a checksum line
    WaitCommand = 4,      // "0" after a command line
    DataPause = 5,        // the pause after a data line
    AskBootChecksum = 9,  // C: the checksum query goes out
    WaitBootChecksum = 10,
    Finished = 11,  // the instruction has ended; the line is released next
};

class TGestProgBootMini
    : public TGestProgMachine<TGestProgBootMiniState, TGestProgBootMiniState::Finished> {
  public:
    static constexpr uint8_t kCmdBootChecksum = 0x17;
    // How long the ROM boot loader may take to answer a command or checksum line.
    static constexpr uint32_t kReplyTimeoutMs = 5000;
    // Pauses of the stream: before every line, and after a data line.
    static constexpr uint32_t kLinePauseMs = 2;
    static constexpr uint32_t kDataPauseMs = 1;

    using TGestProgMachine::TGestProgMachine;

    void Step() override;

    std::string FilePath;
    TFileLines Lines;
    // Tick by which the reply to the last command or checksum line must have come.
    uint32_t ReplyDeadline = 0;

  protected:
    void DropFiles() override { Lines.Clear(); }

  private:
    void SendNextLine();
    // The loader's reply line once it has come whole (empty lines before it are dropped), taken
    // off the buffer; waits at most 1 ms.
    std::optional<std::string> ReplyLine();
    void OnChecksumReply();
    void OnCommandReply();
    void WalkBackToBlock();
    void OnBootChecksum();
};
