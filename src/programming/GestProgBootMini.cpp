/*
 * Steps "Lm" and the "C" checksum queries. Lm sends one boot file line per NextLine step, and the
 * shape of the line picks what follows. A line with no blank, or one starting with a blank, is
 * data and is followed by a short pause instead of a reply. A line starting with "K" is a checksum
 * line, sent without its first two characters and answered "OK" or "RESEND". Any other line is a
 * command answered "0". Replies are text lines taken off the buffer by ReplyLine and bounded by
 * ReplyDeadline. C instead awaits a binary record, with no deadline.
 */
#include "programming/GestProgBootMini.h"

#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "programming/IntelHex.h"
#include "programming/ManagerClaims.h"

void TGestProgBootMini::Step() {
    switch (State) {
        case TState::Idle:
            // Only a line that no other manager holds is claimed.
            if (!Host->GetInstrBusy()) {
                const auto claim =
                    GestProgBootMiniClaim(Host->GetInstrLetter(), Host->GetInstrSubLetter());
                if (claim.Kind == TClaimKind::Claim)
                    Claim(claim.First);
            }
            break;
        case TState::Start:
            RetryCount = 0;
            // A file that cannot be loaded has already failed the run, and the machine is in
            // Finished.
            if (!LoadDataFile(FilePath, Lines))
                break;
            Host->SetProgressMax(0, static_cast<int32_t>(Lines.size()));
            LineIndex = 0;
            ComBuffer->Clear();
            State = TState::NextLine;
            break;
        case TState::NextLine:
            SendNextLine();
            break;
        case TState::WaitChecksum:
            OnChecksumReply();
            break;
        case TState::WaitCommand:
            OnCommandReply();
            break;
        case TState::DataPause:
            // Data lines get no reply: after this pause the next line goes straight out.
            Pause(kDataPauseMs);
            State = TState::NextLine;
            break;
        case TState::AskBootChecksum:
            ComBuffer->SendLine(BuildRecord(kCmdBootChecksum, 0, ""));
            State = TState::WaitBootChecksum;
            break;
        case TState::WaitBootChecksum:
            OnBootChecksum();
            break;
        case TState::Finished:
            Finish();
            break;
        default:
            State = TState::Idle;
            break;
    }
}

void TGestProgBootMini::SendNextLine() {
    // Reaching the end of the file is success.
    if (static_cast<size_t>(LineIndex) >= Lines.size()) {
        Succeed();
        return;
    }
    Host->SetProgressPos(0, LineIndex);
    std::string line(Lines[static_cast<size_t>(LineIndex)]);
    // LineIndex moves on before the send, so while a reply is awaited it is one past the line that
    // went out; WalkBackToBlock relies on this.
    ++LineIndex;
    // An empty line is skipped: the state stays NextLine, and the next step sends the following
    // line.
    if (line.empty())
        return;
    const size_t blank = line.find(' ');
    // "S1130000" has no blank and is data, " x" has a blank at 0 and is data too, and "K 1A2B"
    // goes out as "1A2B" and awaits OK or RESEND.
    if (blank == std::string::npos || blank == 0) {
        State = TState::DataPause;
    } else if (line[0] == 'K') {
        line.erase(0, 2);
        State = TState::WaitChecksum;
    } else {
        State = TState::WaitCommand;
    }
    // The buffer is cleared before the send, so ReplyLine sees only the answer to this line.
    ComBuffer->Clear();
    Pause(kLinePauseMs);
    ComBuffer->SendLine(line);
    // The deadline counts from after the send, which is kReplyTimeoutMs, or 5000 ms, later.
    ReplyDeadline = After(kReplyTimeoutMs);
}

std::optional<std::string> TGestProgBootMini::ReplyLine() {
    // A line end with nothing before it is not a reply.
    while (ComBuffer->Copy(1, 2) == "\r\n")
        ComBuffer->Delete(1, 2);
    // Positions count from 1: with "OK\r\n" in the buffer, end is 3, the reply is the 2 characters
    // "OK", and 4 characters are removed, up to and including the LF. A value of 0 or less means
    // no whole line has come yet.
    const int end = ComBuffer->Find("\r\n", true);
    if (end <= 0)
        return std::nullopt;
    std::string line = ComBuffer->Copy(1, end - 1);
    ComBuffer->Delete(1, end + 1);
    return line;
}

void TGestProgBootMini::OnChecksumReply() {
    const std::optional<std::string> reply = ReplyLine();
    if (!reply) {
        // The deadline is tested only while no whole reply has come, through Reached's wrap-safe
        // comparison.
        if (Reached(ReplyDeadline))
            FailRun("Timeout Checksum");
        return;
    }
    // The whole line: a status that merely contains "OK" is not the loader's OK.
    if (*reply == "OK") {
        ComBuffer->Clear();
        State = TState::NextLine;
    } else if (*reply == "RESEND") {
        ComBuffer->Clear();
        // Only the block's lines are sent again; the lines before it stay done.
        WalkBackToBlock();
    } else {
        // Any other reply, such as an error text, fails the run.
        FailRun(kMsgUnknownCommand);
    }
}

void TGestProgBootMini::OnCommandReply() {
    const std::optional<std::string> reply = ReplyLine();
    if (!reply) {
        if (Reached(ReplyDeadline))
            FailRun("Timeout Result");
        return;
    }
    // The loader's status codes are decimal: "10", "20", ... end in "0" too and are errors.
    if (*reply == "0") {
        ComBuffer->Clear();
        State = TState::NextLine;
    } else {
        FailRun(kMsgCommunicationError);
    }
}

void TGestProgBootMini::WalkBackToBlock() {
    // From the checksum line back to the nearest earlier line with a blank (the block's command
    // line, or the checksum line of the block before), then forward to the block's first line.
    int32_t index = LineIndex - 1;
    do {
        --index;
    } while (index >= 0 && Lines[static_cast<size_t>(index)].find(' ') == std::string_view::npos);
    if (index < 0) {
        // Nothing before the block tells where it starts: the file is not one the boot loader
        // can take again.
        FailRun(Format("Invalid boot file %s !", FilePath.c_str()));
        return;
    }
    LineIndex = index + 1;
    State = TState::NextLine;
}

void TGestProgBootMini::OnBootChecksum() {
    // Only the checksum record ends the wait; other records are dropped.
    if (!ComBuffer->ReceiveRecord(true) || ComBuffer->LastRecord.Type != kCmdBootChecksum)
        return;
    // The value is written as four uppercase hex digits, 0x1A2B giving "1A2B", and is then
    // compared as text, so an operand of "1a2b" is never equal.
    const std::string digits = Format("%04X", unsigned{ReadBE16(ComBuffer->LastRecord.Data, 0)});
    Host->PostStatusLine(Format("Boot Checksum : %s", digits.c_str()));
    const bool equal = digits == Host->GetInstrOperand();
    // A blank is "C" alone, which always succeeds. "Cd" succeeds only when the values differ and
    // "Ce" only when they are equal; the other outcome ends the instruction with an empty final
    // message.
    switch (Host->GetInstrSubLetter()) {
        case ' ':
            Succeed();
            break;
        case 'd':
            if (equal)
                Fail(std::string());
            else
                Succeed();
            break;
        case 'e':
            if (equal)
                Succeed();
            else
                Fail(std::string());
            break;
        default:
            // Any other sub-letter fails the run.
            FailRun(InvalidInstructionMessage());
            break;
    }
}
