/*
 * Shared steps of every manager: the three ways an instruction ends (Fail, FailRun, Succeed), the
 * loading and line-length check of its data file, and the send-and-answer steps of a transfer in
 * which each line is acknowledged before the next. Each ending first clears the shared receive
 * buffer, so no answer from this instruction is left for the next one to read. The helpers fail
 * through the virtual FailRun, so a step machine's override also moves it to its finished state.
 * SendTransferLine and AwaitLineAnswer share LineIndex and RetryCount: the first sends the current
 * line, and the second advances it or leaves it to be sent again.
 */
#include "programming/GestProg.h"

#include <chrono>
#include <thread>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "programming/IntelHex.h"
#include "sequencer/RunMessages.h"

void TGestProg::ClearComBuffer() {
    if (ComBuffer)
        ComBuffer->Clear();
}

// Ends only the instruction: InstrOK is cleared, and RunFailed is left as it is.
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

bool TGestProg::LoadDataFile(std::string& path, TFileLines& lines) {
    path = DataFilePath();
    if (!lines.LoadFromFile(path)) {
        FailRun(UnableToLoadText(path));
        return false;
    }
    // A file that loads can still be refused here, and it fails the run the same way.
    return CheckLineLengths(path, lines);
}

bool TGestProg::CheckLineLengths(const std::string& path, const TFileLines& lines) {
    const std::optional<size_t> index = lines.FirstOverlongLine();
    if (!index)
        return true;
    // Sent in pieces, the line would reach the device as several broken ones.
    FailRun(Format("Line %zu of %s is too long to send (%zu characters, at most %zu).", *index + 1,
                   path.c_str(), lines[*index].size(), TFileLines::kMaxLineLength));
    return false;
}

bool TGestProg::AwaitAck() {
    if (!ComBuffer->ReceiveRecord(true))
        return false;
    const uint8_t type = ComBuffer->LastRecord.Type;
    // Anything other than an acknowledgement ends the wait with a failure; a refusal only changes
    // the wording.
    if (type == kRecAck)
        return true;
    FailRun(type == kRecNak ? kMsgUnknownCommand : "Invalid response");
    return false;
}

bool TGestProg::SendTransferLine(const TFileLines& lines) {
    // A negative index or one past the last line sends nothing, and the false result is what tells
    // the caller the transfer is over.
    if (LineIndex < 0 || static_cast<size_t>(LineIndex) >= lines.size())
        return false;
    ComBuffer->Clear();
    ComBuffer->SendLine(lines[static_cast<size_t>(LineIndex)]);
    Host->SetProgressPos(0, LineIndex);
    return true;
}

bool TGestProg::AwaitLineAnswer() {
    if (!ComBuffer->ReceiveRecord(true))
        return false;
    switch (ComBuffer->LastRecord.Type) {
        case kRecAck:
            // Only an acknowledgement moves on. A refusal leaves LineIndex unchanged, so the next
            // SendLine step sends the same line again.
            ++LineIndex;
            return true;
        case kRecNak:
            // RetryCount counts refusals over the whole transfer, not per line: with kMaxRefusals
            // at 300, the 301st refusal fails the run, whichever lines the refusals came on.
            if (++RetryCount <= kMaxRefusals)
                return true;
            FailRun(kMsgTooManyErrors);
            return false;
        case kRecUnknownCommand:
            FailRun(kMsgUnknownCommand);
            return false;
        default:
            // Returning false keeps the caller in its waiting state, so the next record is
            // awaited.
            return false;  // not an answer to the line
    }
}

void TGestProg::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
