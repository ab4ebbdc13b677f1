#include "programming/GestProg.h"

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
