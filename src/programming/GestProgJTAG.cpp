/*
 * Steps the JTAG player. After the start command is acknowledged, it loads three files sharing one
 * base name: the command file, the expected values (.tdo) and the masks (.mask). LineIndex indexes
 * all three together, so their line counts must match. Each command line is decoded before it is
 * sent. A record whose type has the kCapture bit awaits a capture reply, which is compared under
 * that line's mask with the expected line; any other record awaits an acknowledgement.
 */
#include "programming/GestProgJTAG.h"

#include <algorithm>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "programming/ManagerClaims.h"

void TGestProgJTAG::Step() {
    switch (State) {
        case TState::Idle:
            if (!Host->GetInstrBusy()) {
                const auto claim =
                    GestProgJTAGClaim(Host->GetInstrLetter(), Host->GetInstrSubLetter());
                if (claim.Kind == TClaimKind::Claim)
                    Claim(claim.First);
            }
            break;
        case TState::Start:
            ComBuffer->SendLine(BuildRecord(kCmdStart, 0, ""));
            State = TState::WaitStart;
            break;
        case TState::WaitStart:
            OnStartReply();
            break;
        case TState::SendLine:
            SendLine();
            break;
        case TState::WaitCapture:
            OnCapture();
            break;
        case TState::WaitAck:
            OnAck();
            break;
        case TState::Finished:
            Finish();
            break;
        default:
            State = TState::Idle;
            break;
    }
}

bool TGestProgJTAG::LoadFiles() {
    // The command file's path becomes the script folder, as scripts written for this player
    // expect of the file instructions after it.
    Host->SetScriptFolder(DataFilePath());
    const std::string path = Host->GetScriptFolder();
    const std::string name = ExtractFileName(path);
    const size_t dot = name.rfind('.');
    // "dir/prog.svf" gives the name "prog.svf" with its dot at 4, so 4 characters are cut and the
    // base is "dir/prog", giving "dir/prog.tdo" and "dir/prog.mask". A name without a dot keeps
    // the whole path.
    const std::string base =
        dot == std::string::npos ? path : path.substr(0, path.size() - (name.size() - dot));
    TdoPath = base + ".tdo";
    MaskPath = base + ".mask";
    // The load stops at the first failure. A file that cannot be read and a line count that
    // differs are reported the same way.
    return Lines.LoadFromFile(path) && TdoLines.LoadFromFile(TdoPath) &&
           MaskLines.LoadFromFile(MaskPath) && TdoLines.size() == Lines.size() &&
           MaskLines.size() == Lines.size();
}

void TGestProgJTAG::OnStartReply() {
    // The files are loaded only after the device has acknowledged the start command.
    if (!AwaitAck())
        return;
    if (!LoadFiles()) {
        FailRun("Error loading SVF files.");
        return;
    }
    // Only the command file's lines are checked, as only they are sent.
    if (!CheckLineLengths(Host->GetScriptFolder(), Lines))
        return;
    // Three empty files hold nothing to do: the bar stays empty and the player ends.
    Host->SetProgressMax(0, std::max<int32_t>(0, static_cast<int32_t>(Lines.size()) - 1));
    RetryCount = 0;
    LineIndex = 0;
    State = TState::SendLine;
}

void TGestProgJTAG::SendLine() {
    // Running past the last line means every command has passed, which is success.
    if (static_cast<size_t>(LineIndex) >= Lines.size()) {
        Succeed();
        return;
    }
    const std::string_view line = Lines[static_cast<size_t>(LineIndex)];
    // Checked before it goes out: the engine is never handed a line known to be broken.
    HexRecord rec;
    // A line that does not decode ends the instruction, not the run.
    if (!DecodeRecord(line, rec)) {
        Fail("Commande JTAG invalide");
        return;
    }
    // The decoded type is kept so that the wait can be chosen after the text line has gone out.
    CurrentRecord = rec;
    ComBuffer->SendLine(line);
    Host->SetProgressPos(0, LineIndex);
    State = (CurrentRecord.Type & kCapture) ? TState::WaitCapture : TState::WaitAck;
}

void TGestProgJTAG::OnCapture() {
    if (!ComBuffer->ReceiveRecord(true))
        return;
    const HexRecord& reply = ComBuffer->LastRecord;
    // A reply without data or without the capture bit leaves LineIndex unchanged, so the same
    // command is sent again.
    if (reply.Count == 0 || !(reply.Type & kCapture)) {
        State = TState::SendLine;  // no data: the same line again
        return;
    }
    const size_t i = static_cast<size_t>(LineIndex);
    const std::string_view mask = MaskLines[i];
    // An empty mask line accepts any capture. Otherwise the reply's data, as hex, and the expected
    // .tdo line are both masked before the compare.
    if (!mask.empty() && MaskHex(RecordDataToHex(reply), mask) != MaskHex(TdoLines[i], mask)) {
        // The line number is LineIndex, which counts from 0.
        Fail(Host->GetDebugMode() ? Format("Error while executing SVF line %d.", LineIndex)
                                  : std::string());
        return;
    }
    ++LineIndex;
    State = TState::SendLine;
}

void TGestProgJTAG::OnAck() {
    if (!ComBuffer->ReceiveRecord(true))
        return;
    // Any record other than an acknowledgement ends the instruction through Fail, which does not
    // mark the run failed.
    if (ComBuffer->LastRecord.Type == kRecAck) {
        ++LineIndex;
        State = TState::SendLine;
    } else {
        Fail("NACK");
    }
}
