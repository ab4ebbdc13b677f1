#include "programming/GestProgHEX.h"

#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "programming/IntelHex.h"

void TGestProgHEX::Step() {
    switch (State) {
        case TState::Idle:
            if (!Host->GetInstrBusy() && Host->GetInstrLetter() == 'T' &&
                Host->GetInstrSubLetter() == 'h')
                Claim(TState::Start);
            break;
        case TState::Start:
            Host->PostDebugMessage("Erasing...");
            FilePath = DataFilePath();
            RetryCount = 0;
            if (!Lines.LoadFromFile(FilePath)) {
                FailRun(Format(kMsgUnableToLoad, FilePath.c_str()));
                break;
            }
            ComBuffer->SendLine(BuildRecord(kCmdStart, 0, ""));
            State = TState::WaitStart;
            break;
        case TState::WaitStart:
            OnStartReply();
            break;
        case TState::BeginTransfer:
            if (Lines.empty()) {
                Fail(Format(kMsgFileEmpty, FilePath.c_str()));
                break;
            }
            // Full when the last line goes out.
            Host->SetProgressMax(0, static_cast<int32_t>(Lines.size()) - 1);
            LineIndex = 0;
            Host->PostDebugMessage(Format("Transferring file %s", FilePath.c_str()));
            State = TState::SendLine;
            break;
        case TState::SendLine:
            if (static_cast<size_t>(LineIndex) >= Lines.size()) {
                Succeed();
                break;
            }
            // The buffer then holds nothing but this line's reply.
            ComBuffer->Clear();
            ComBuffer->SendLine(std::string(Lines[static_cast<size_t>(LineIndex)]));
            Host->SetProgressPos(0, LineIndex);
            State = TState::WaitLine;
            break;
        case TState::WaitLine:
            OnLineReply();
            break;
        case TState::Finished:
            Finish();
            break;
        default:
            State = TState::Idle;
            break;
    }
}

void TGestProgHEX::OnStartReply() {
    if (!ComBuffer->ReceiveRecord(true))
        return;
    switch (ComBuffer->LastRecord.Type) {
        case kRecAck:
            State = TState::BeginTransfer;
            break;
        case kRecNak:
            FailRun(kMsgUnknownCommand);
            break;
        default:
            FailRun(kMsgInvalidResponse);
            break;
    }
}

void TGestProgHEX::OnLineReply() {
    if (!ComBuffer->ReceiveRecord(true))
        return;
    switch (ComBuffer->LastRecord.Type) {
        case kRecAck:
            ++LineIndex;
            State = TState::SendLine;
            break;
        case kRecNak:
            if (++RetryCount > kMaxRefusals)
                FailRun(kMsgTooManyErrors);
            else
                State = TState::SendLine;  // the same line again
            break;
        case kRecUnknownCommand:
            FailRun(kMsgUnknownCommand);
            break;
        default:
            break;  // not a reply to the line
    }
}
