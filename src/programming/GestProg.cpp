#include "programming/GestProg.h"

#include "programming/ComBuffer.h"

void TGestProg::ClearComBuffer() {
    if (ComBuffer) ComBuffer->Clear();
}

void TGestProg::Fail(const std::string& message) {
    ClearComBuffer();
    Host->SetFinalMessage(message);
    Host->SetInstrOK(false);
}

void TGestProg::FailRun(const std::string& message) {
    Fail(message);
    Host->SetRunFailed(true);
}

void TGestProg::Succeed() {
    ClearComBuffer();
    Host->SetInstrOK(true);
}

void TGestProg::Reset() { RetryCount = 0; }
