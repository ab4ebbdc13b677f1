#pragma once
// Base of the processor and of every manager that executes script instructions. A manager is
// a cooperative state machine stepped by the sequencer thread: it never blocks and never owns a
// thread; it reaches the run only through its host's services and the device only through the
// shared receive buffer.

#include <cstdint>
#include <string>

#include "comm/ComDriverTypes.h"
#include "programming/FileLines.h"
#include "programming/GestProgHost.h"
#include "sequencer/RamMap.h"

class TCombuffer;

class TGestProg {
  public:
    TGestProg() = default;
    virtual ~TGestProg() = default;
    TGestProg(const TGestProg&) = delete;
    TGestProg& operator=(const TGestProg&) = delete;

    // Clear the receive buffer, make message the final message, clear InstrOK.
    virtual void Fail(const std::string& message);
    // As Fail, and the run ends with an error.
    virtual void FailRun(const std::string& message);
    // Clear the receive buffer, set InstrOK.
    virtual void Succeed();
    virtual void Reset();
    virtual void Step() = 0;

    // Transmission errors of the current transfer.
    int32_t RetryCount = 0;
    // Line of the loaded file being sent.
    int32_t LineIndex = 0;
    // Shared by all managers; set by the sequencer, not owned.
    TCombuffer* ComBuffer = nullptr;
    // The run's services; set by the sequencer, not owned.
    TGestProgHost* Host = nullptr;
    // Device RAM layout, in the order of kRamMapKeys.
    TRamMap MemoryMap = kDefaultRamMap;

    // Refusals tolerated in one transfer; one more ends it.
    static constexpr int32_t kMaxRefusals = 300;

  protected:
    void ClearComBuffer();
    // The data file an instruction names: its operand, in the current script folder.
    std::string DataFilePath();
    // path := the instruction's data file, loaded into lines; false, and the run failed with
    // "Unable to load", when it cannot be read.
    bool LoadDataFile(std::string& path, TFileLines& lines);
    // False, and the run failed naming the file and line, when a line of the file is longer
    // than one send carries.
    bool CheckLineLengths(const std::string& path, const TFileLines& lines);
    // A command that the device acknowledges: true once acknowledged; ".0" fails the run with
    // "Unknown command.", any other record with "Invalid response"; false while nothing has come
    // or after a failure.
    bool AwaitAck();
    // Transfers in which each line is acknowledged before the next goes: sends line LineIndex
    // (the buffer cleared first, so that it then holds nothing but the answer) and moves the
    // transfer bar; false once every line has gone.
    bool SendTransferLine(const TFileLines& lines);
    // The answer to that line: true when a line is to go next (the following one, or the same
    // one again after a refusal). More than kMaxRefusals refusals in the transfer, or a line
    // the device does not know, fail the run.
    bool AwaitLineAnswer();
    // "Invalid instruction (name=operand)" for the current line.
    std::string InvalidInstructionMessage();
    // A pause of the sequencer thread.
    static void Pause(uint32_t ms);
};

// Messages more than one manager gives.
inline constexpr char kMsgFileEmpty[] = "File %s is empty !";
inline constexpr char kMsgUnknownCommand[] = "Unknown command.";
inline constexpr char kMsgCommunicationError[] = "Communication error.";
inline constexpr char kMsgTooManyErrors[] =
    "Too many transmission errors. Please check your cable.";

// A manager with a step machine of its own: TStateEnum is an enum class whose value 0 is idle,
// and kFinished is the state in which Fail, FailRun and Succeed leave it; the step in that state
// (Finish) releases the line. Deadlines are read from an injected millisecond clock.
template <class TStateEnum, TStateEnum kFinished>
class TGestProgMachine : public TGestProg {
  public:
    using TState = TStateEnum;

    // tick: the millisecond clock of the deadlines; a steady clock when empty.
    explicit TGestProgMachine(TTickSource tick = {})
        : tick_(tick ? std::move(tick) : TTickSource(SteadyTickMs)) {}

    void Fail(const std::string& message) override {
        TGestProg::Fail(message);
        DropFiles();
        State = kFinished;
    }
    void FailRun(const std::string& message) override {
        TGestProg::FailRun(message);
        State = kFinished;
    }
    void Succeed() override {
        TGestProg::Succeed();
        State = kFinished;
    }
    void Reset() override {
        TGestProg::Reset();
        DropFiles();
        State = TState{};
    }

    TState State{};

  protected:
    // Empties the lines of the files the instruction loaded.
    virtual void DropFiles() {}
    // The finishing state's step: files emptied, the line released, idle.
    void Finish() {
        DropFiles();
        Host->SetInstrBusy(false);
        State = TState{};
    }
    // Takes the current line for this manager; the managers after it then stay idle.
    void Claim(TState first) {
        Host->SetInstrBusy(true);
        State = first;
    }
    uint32_t Now() const { return tick_(); }
    // The tick ms from now.
    uint32_t After(uint32_t ms) const { return tick_() + ms; }
    // now >= deadline, as a signed distance so that a wrap of the 32-bit tick does not end a
    // wait early or make it endless.
    bool Reached(uint32_t deadline) const { return static_cast<int32_t>(tick_() - deadline) >= 0; }

  private:
    TTickSource tick_;
};
