#include "programming/GestProg.h"

#include <chrono>
#include <thread>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "programming/ComBuffer.h"

void TGestProg::ClearComBuffer() {
    if (ComBuffer)
        ComBuffer->Clear();
}

void TGestProg::Fail(const std::string& message) {
    ClearComBuffer();
    Host->SetFinalMessage(message);
    Host->SetInstrOK(false);
}

void TGestProg::FailRun(const std::string& message) {
    // Not through Fail: a manager's own Fail also drops its file lines, which FailRun must not.
    ClearComBuffer();
    Host->SetFinalMessage(message);
    Host->SetInstrOK(false);
    Host->SetRunFailed(true);
}

void TGestProg::Succeed() {
    ClearComBuffer();
    Host->SetInstrOK(true);
}

void TGestProg::Reset() {
    RetryCount = 0;
}

std::string TGestProg::DataFilePath() {
    return JoinPath(Host->GetScriptFolder(), Host->GetInstrOperand());
}

std::string TGestProg::InvalidInstructionMessage() {
    return Format("Invalid instruction (%s=%s)", Host->GetInstrName().c_str(),
                  Host->GetInstrOperand().c_str());
}

void TGestProg::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
