/*
 * Steps "Th". Start loads the image and sends the start command, and WaitStart waits for its
 * acknowledgement. SendLine and WaitLine then alternate through the shared transfer helpers until
 * every line has been acknowledged, which is success.
 */
#include "programming/GestProgHEX.h"

#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "programming/IntelHex.h"
#include "programming/ManagerClaims.h"

void TGestProgHEX::Step() {
    switch (State) {
        case TState::Idle:
            if (!Host->GetInstrBusy()) {
                const auto claim =
                    GestProgHEXClaim(Host->GetInstrLetter(), Host->GetInstrSubLetter());
                if (claim.Kind == TClaimKind::Claim)
                    Claim(claim.First);
            }
            break;
        case TState::Start:
            Host->PostDebugMessage("Erasing...");
            RetryCount = 0;
            // If the file cannot be loaded, the run has already failed and the machine is in
            // Finished.
            if (!LoadDataFile(FilePath, Lines))
                break;
            ComBuffer->SendLine(BuildRecord(kCmdStart, 0, ""));
            State = TState::WaitStart;
            break;
        case TState::WaitStart:
            if (AwaitAck())
                State = TState::BeginTransfer;
            break;
        case TState::BeginTransfer:
            // An empty file is found only after the device has acknowledged the start, and it ends
            // the instruction but not the run.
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
            if (SendTransferLine(Lines))
                State = TState::WaitLine;
            else
                Succeed();
            break;
        case TState::WaitLine:
            if (AwaitLineAnswer())
                State = TState::SendLine;
            break;
        case TState::Finished:
            Finish();
            break;
        default:
            State = TState::Idle;
            break;
    }
}
