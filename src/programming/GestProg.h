#pragma once
// Base of the processor and of every manager that executes script instructions. A manager is
// a cooperative state machine stepped by the sequencer thread: it never blocks and never owns a
// thread; it reaches the run only through its host's services and the device only through the
// shared receive buffer.

#include <cstdint>
#include <string>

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

  protected:
    void ClearComBuffer();
};
