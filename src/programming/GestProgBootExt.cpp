/*
 * Steps the "Le" and "Lu" instructions. Each Step call does one state's work and returns, so every
 * wait is a state that polls the shared buffer. Le loads the image, sends the upload command, and
 * sends the lines through the shared transfer helpers. It then asks for the device's checksum and
 * compares it with ExpectedChecksum, which is computed from the image over the RAM map's window.
 * Lu sends the erase command and succeeds once it is acknowledged. GestProgBootExtClaim picks the
 * state a claimed instruction starts in. Every ending reaches Finished, whose step releases the
 * line.
 */
#include "programming/GestProgBootExt.h"

#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "programming/IntelHex.h"
#include "programming/ManagerClaims.h"

namespace {
// Positions in the RAM map.
constexpr size_t kMapFuncBootExt2MiniEnd = 8;
// ExpectedChecksum reads the window's base and end from these two positions of MemoryMap.
constexpr size_t kMapRamItVectorsStart = 13;
}  // namespace

void TGestProgBootExt::Step() {
    switch (State) {
        case TState::Idle:
            // A manager claims only a line no other manager holds; this test is what keeps the
            // managers after a claiming one idle.
            if (!Host->GetInstrBusy()) {
                const auto claim =
                    GestProgBootExtClaim(Host->GetInstrLetter(), Host->GetInstrSubLetter());
                if (claim.Kind == TClaimKind::Claim)
                    Claim(claim.First);
            }
            break;
        case TState::Start:
            // Refusals of the lines and of the checksum query count together against kMaxRefusals,
            // because nothing resets RetryCount between them.
            RetryCount = 0;
            Host->PostDebugMessage("Upload Extended Boot");
            // On failure, FailRun has already moved the machine to Finished, so the step only has
            // to stop.
            if (!LoadDataFile(FilePath, Lines))
                break;
            Host->SetProgressMax(0, static_cast<int32_t>(Lines.size()));
            ComBuffer->SendLine(BuildRecord(kCmdUpload, 0, ""));
            State = TState::WaitStart;
            break;
        case TState::WaitStart:
            if (AwaitAck())
                State = TState::BeginTransfer;
            break;
        case TState::BeginTransfer:
            // The file is found empty only after the device has acknowledged the upload command;
            // Fail ends the instruction but not the run.
            if (Lines.empty()) {
                Fail(Format(kMsgFileEmpty, FilePath.c_str()));
                break;
            }
            Host->SetProgressMax(0, static_cast<int32_t>(Lines.size()));
            LineIndex = 0;
            State = TState::SendLine;
            break;
        case TState::SendLine:
            // SendTransferLine returns false once the last line has been acknowledged, and the
            // checksum query follows.
            State = SendTransferLine(Lines) ? TState::WaitLine : TState::AskChecksum;
            break;
        case TState::WaitLine:
            if (AwaitLineAnswer())
                State = TState::SendLine;
            break;
        case TState::AskChecksum:
            // A refusal in WaitChecksum returns here, so the query is sent again.
            ComBuffer->SendLine(BuildRecord(kCmdChecksum, 0, ""));
            State = TState::WaitChecksum;
            break;
        case TState::WaitChecksum:
            OnChecksum();
            break;
        case TState::Erase:
            Host->PostDebugMessage("Erase Extended Boot");
            ComBuffer->SendLine(BuildRecord(kCmdErase, 0, ""));
            State = TState::WaitErase;
            break;
        case TState::WaitErase:
            if (AwaitAck())
                Succeed();
            break;
        case TState::Finished:
            Finish();
            break;
        default:
            State = TState::Idle;
            break;
    }
}

void TGestProgBootExt::OnChecksum() {
    // Until a whole record has come, the step stays in WaitChecksum. Records other than a checksum
    // or a refusal are ignored, and the wait goes on.
    if (!ComBuffer->ReceiveRecord(true))
        return;
    const HexRecord& rec = ComBuffer->LastRecord;
    if (rec.Type == kCmdChecksum) {
        // The device reports its checksum in the first two data bytes, most significant first.
        if (ReadBE16(rec.Data, 0) == ExpectedChecksum())
            Succeed();
        else
            Fail("Checksum error");
    } else if (rec.Type == kRecNak) {
        // Asked again; here too many refusals end the instruction, not the run.
        if (++RetryCount > kMaxRefusals)
            Fail(kMsgTooManyErrors);
        else
            State = TState::AskChecksum;
    }
}

uint16_t TGestProgBootExt::ExpectedChecksum() const {
    const uint32_t base = MemoryMap[kMapRamItVectorsStart];
    const uint32_t end = MemoryMap[kMapFuncBootExt2MiniEnd];
    // A map whose end lies below its base describes no window: the image counts as invalid
    // (0), as one that does not decode does, and the compare fails.
    const uint32_t length = end >= base ? end - base + 1 : kRamWindow + 1;
    // Each call copies every line into a separate string for the codec.
    return ImageChecksum(Lines.ToVector(), kRamWindow, base, length);
}
