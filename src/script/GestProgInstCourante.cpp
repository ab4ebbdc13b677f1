/*
 * Runs one script instruction at a time against a device over ComBuffer, as a state machine driven
 * by repeated Step calls. In Idle, Start asks GestInstCouranteClaim whether this manager takes the
 * host's current line. If so, it marks the line busy, then either finishes at once or sends a hex
 * record and moves to a wait state. Each later Step calls the handler of the current State. Reply
 * handlers return unchanged until NextRecord yields a record, then succeed, conclude with an
 * outcome, or fail the run. Each of these endings sets Finished, whose next Step clears Fields,
 * releases the line and returns to Idle.
 */
#include "script/GestProgInstCourante.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "programming/IntelHex.h"

namespace {

constexpr char kUnknownCommand[] = "Unknown command.";
constexpr char kInvalidResponse[] = "Invalid response";
constexpr char kDevWriteError[] = "Error while writing DEV !";
// Filled with the current line's name and operand.
constexpr char kInvalidInstruction[] = "Invalid instruction (%s=%s)";

// A record carries at most 255 data bytes.
constexpr size_t kMaxDataBytes = 255;

// Accepts both letter cases.
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

uint16_t ReplyValue(const HexRecord& rec) {
    // The first two data bytes read big-endian: data 0x12 0x34 gives 0x1234.
    return ReadBE16(rec.Data, 0);
}

}  // namespace

TGestInstCourante::TGestInstCourante(TTickSource tick)
    : tick_(tick ? std::move(tick) : TTickSource(SteadyTickMs)) {}

void TGestInstCourante::Fail(const std::string& message) {
    // Each ending override sets Finished on top of the base behaviour, so the next Step releases
    // the claimed line.
    TGestProg::Fail(message);
    State = TState::Finished;
}

void TGestInstCourante::FailRun(const std::string& message) {
    TGestProg::FailRun(message);
    State = TState::Finished;
}

void TGestInstCourante::Succeed() {
    TGestProg::Succeed();
    State = TState::Finished;
}

void TGestInstCourante::Reset() {
    // Drops the display-line fields and returns to Idle after the base reset.
    TGestProg::Reset();
    Fields.clear();
    State = TState::Idle;
}

void TGestInstCourante::Step() {
    switch (State) {
        case TState::Idle:
            Start();
            break;
        case TState::SendDeviceTypeWrite: {
            const std::string operand = Host->GetInstrOperand();
            uint32_t type = Host->GetDeviceType();
            // A numeric operand replaces the host's device type. Type 12 goes out as "000C".
            if (!operand.empty()) {
                const auto number = ParseNumberOperand(operand);
                if (!number) {
                    InvalidOperand();
                    break;
                }
                type = *number;
            }
            Send(kCmdDeviceType, 0, Format("%04X", type), TState::WaitDeviceTypeWrite);
            break;
        }
        case TState::WaitDeviceTypeWrite:
            // A Nak and any other reply give the same message here.
            WaitAcknowledge(kDevWriteError, kDevWriteError);
            break;
        case TState::SendDeviceTypeRead:
            Send(kCmdDeviceType, 0, "", TState::WaitDeviceType);
            break;
        case TState::WaitDeviceType:
            OnDeviceType();
            break;
        case TState::WaitDeviceID:
            OnDeviceID();
            break;
        case TState::WaitChecksum:
            OnChecksum();
            break;
        case TState::WaitVersion:
            OnVersion();
            break;
        case TState::Delay:
            OnDelay();
            break;
        case TState::WaitComponent:
            OnComponent();
            break;
        case TState::WaitDeviceFlags:
            OnDeviceFlags();
            break;
        case TState::TestDeviceFlags:
            OnTestDeviceFlags();
            break;
        case TState::WaitBoardRevision:
            OnBoardRevision();
            break;
        case TState::WaitAckStrict:
            WaitAcknowledge(kInvalidResponse, kInvalidResponse);
            break;
        case TState::WaitAck:
        // Both states treat a Nak and any other non-Ack reply with different messages.
        case TState::WaitOutputAck:
            WaitAcknowledge(kUnknownCommand, kInvalidResponse);
            break;
        case TState::BootLoaderUnlock:
            OnBootLoader(false);
            break;
        case TState::BootLoaderGo:
            OnBootLoader(true);
            break;
        case TState::SetModemLine:
            OnSetModemLine();
            break;
        case TState::TestModemLine:
            OnTestModemLine();
            break;
        case TState::SendOutput:
            OnSendOutput();
            break;
        case TState::SendInputQuery:
            OnSendInputQuery();
            break;
        case TState::WaitInput:
            OnInput();
            break;
        case TState::Finished:
            // Reached on the Step after an ending; clears the busy flag that Claim set.
            Fields.clear();
            Host->SetInstrBusy(false);
            State = TState::Idle;
            break;
        default:
            // Any other state goes back to Idle.
            State = TState::Idle;
            break;
    }
}

// --- Claiming ----------------------------------------------------------------------------------

void TGestInstCourante::Start() {
    // While the host's line is marked busy nothing starts, and later Steps try again.
    if (Host->GetInstrBusy())
        return;
    const char variant = Host->GetInstrSubLetter();
    const std::string operand = Host->GetInstrOperand();
    const TLineClaim<TInstAction> claim =
        GestInstCouranteClaim(Host->GetInstrLetter(), variant, operand);
    // Refuse reports an invalid instruction without claiming. Any other non-Claim kind leaves the
    // line to other managers silently.
    if (claim.Kind == TClaimKind::Refuse) {
        RejectUnclaimed();
        return;
    }
    if (claim.Kind != TClaimKind::Claim)
        return;
    // Claimed before acting, so even an immediate Succeed passes through Finished, which releases
    // the line.
    Claim();
    switch (claim.First) {
        case TInstAction::None:
            break;
        case TInstAction::InvalidInstruction:
            InvalidInstruction();
            break;
        case TInstAction::PostMessage:
            Host->PostStatusLine(operand);
            Succeed();
            break;
        case TInstAction::DisplayClear:
            Send(kCmdDisplayClear, 0, "", TState::WaitAck);
            break;
        case TInstAction::DisplayUpdate:
            Send(kCmdDisplayUpdate, 0, "", TState::WaitAck);
            break;
        case TInstAction::DisplayLine:
            StartDisplayLine();
            break;
        case TInstAction::SetBit:
            // Variant 'c' sends data "00"; every other variant sends "01".
            StartAddressed(kCmdBit, variant == 'c' ? "00" : "01", TState::WaitAck);
            break;
        case TInstAction::StartFirmware:
            // The break byte goes out raw, with no line end, and no reply is awaited.
            SendText(std::string(1, kBreakByte), false);
            Succeed();
            break;
        case TInstAction::ReadDeviceType:
            State = TState::SendDeviceTypeRead;
            break;
        case TInstAction::WriteDeviceType:
            State = TState::SendDeviceTypeWrite;
            break;
        case TInstAction::AskDeviceType:
            Host->AskDeviceType();
            Succeed();
            break;
        case TInstAction::DoNothing:
            Succeed();
            break;
        case TInstAction::CommandE:
            Send(kCmdE, 0, "", TState::WaitAckStrict);
            break;
        case TInstAction::ScriptFlags:
            StartFlags(variant);
            break;
        case TInstAction::BootLoaderStart:
            // The reply line is checked by OnBootLoader in the unlock state.
            SendText("U 09762", true);
            State = TState::BootLoaderUnlock;
            break;
        case TInstAction::CommandGb:
            Send(kCmdGb, 0, "", TState::WaitAck);
            break;
        case TInstAction::CommandGn:
            Send(kCmdGn, 0, "", TState::WaitAck);
            break;
        case TInstAction::SetModemLine:
            State = TState::SetModemLine;
            break;
        case TInstAction::TestModemLine:
            State = TState::TestModemLine;
            break;
        case TInstAction::SetOutput:
            State = TState::SendOutput;
            break;
        case TInstAction::ReadInput:
            State = TState::SendInputQuery;
            break;
        case TInstAction::ReadDeviceID:
            Send(kCmdDeviceID, 0, "", TState::WaitDeviceID);
            break;
        case TInstAction::ReadChecksum:
            Send(kCmdChecksum, 0, "", TState::WaitChecksum);
            break;
        case TInstAction::WriteChecksum: {
            // The operand goes out as the record's data: it must be whole bytes of hex digits,
            // or the device would get a record that does not parse.
            const std::string data = UpperAscii(operand);
            // Operand "1a2b" becomes "1A2B", four digits and so two bytes, and is accepted. "ABC"
            // (odd length) or more than 510 digits is refused.
            if (data.size() % 2 != 0 || data.size() > 2 * kMaxDataBytes ||
                !std::all_of(data.begin(), data.end(), IsHexDigit))
                InvalidOperand();
            else
                Send(kCmdChecksum, 0, data, TState::WaitAck);
            break;
        }
        case TInstAction::Restart:
            // No reply is awaited: the instruction succeeds as soon as the reset is sent.
            Send(kCmdReset, 0, "", TState::Finished);
            Succeed();
            break;
        case TInstAction::DetectComponent:
            // Variant 'd' sends data "64"; every other variant sends "70".
            StartAddressed(kCmdDetect, variant == 'd' ? "64" : "70", TState::WaitComponent);
            break;
        case TInstAction::ReadDeviceFlags:
            Send(kCmdDeviceFlags, 0, "", TState::WaitDeviceFlags);
            break;
        case TInstAction::TestDeviceFlags:
            State = TState::TestDeviceFlags;
            break;
        case TInstAction::ReadBoardRevision:
            Send(kCmdBoardRevision, 0, "", TState::WaitBoardRevision);
            break;
        case TInstAction::WriteSetting: {
            // Two hex digits go out: a larger number would make a record of half a byte.
            const auto number = ParseNumberOperand(operand, 0xFF);
            if (!number)
                InvalidOperand();
            else
                Send(variant == 'b' ? kCmdSetB : kCmdSetC, 0, Format("%02X", *number),
                     TState::WaitAck);
            break;
        }
        case TInstAction::ReadVersion:
            Send(kCmdVersion, 0, "", TState::WaitVersion);
            break;
        case TInstAction::WriteVersion:
            // The product version goes out as four hex digits.
            Send(kCmdVersion, 0, Format("%04X", unsigned{Host->GetProductVersion()}),
                 TState::WaitAck);
            break;
        case TInstAction::CommandV:
            Send(kCmdV, 0, "", TState::WaitAck);
            break;
        case TInstAction::CommandZ:
            Send(kCmdZ, 0, "", TState::WaitAckStrict);
            break;
        case TInstAction::CommandZh:
            Send(kCmdZh, 0, "", TState::WaitAckStrict);
            break;
        case TInstAction::Delay: {
            const auto delay = ParseNumberOperand(operand);
            if (!delay) {
                InvalidOperand();
                break;
            }
            // A tick of 1000 with operand 250 sets Deadline to 1250; OnDelay succeeds once the
            // tick passes it.
            Deadline = tick_() + *delay;
            State = TState::Delay;
            break;
        }
    }
}

void TGestInstCourante::StartDisplayLine() {
    // The operand is "row;column;text".
    Fields = Split(Host->GetInstrOperand(), ';');
    const auto row = ParseNumberOperand(Fields[0]);
    const auto column = ParseNumberOperand(Fields[1]);
    const std::string& text = Fields[2];
    // The address packs the row into the high byte and the column into the low byte: row 2, column
    // 5 gives 0x0205. Row 256, column 0 gives 65536 and is refused, as is a text over 255 bytes,
    // since each character becomes one data byte.
    if (!row || !column || *row * 256 + *column > 0xFFFF || text.size() > kMaxDataBytes) {
        InvalidOperand();
        return;
    }
    Send(kCmdDisplayLine, static_cast<uint16_t>(*row * 256 + *column), StrToHex(text),
         TState::WaitAck);
}

void TGestInstCourante::StartFlags(char variant) {
    const std::string operand = Host->GetInstrOperand();
    // The status bits are a 16-bit word: Fc and Fs refuse a wider mask, which names bits that
    // do not exist, while a test only ANDs the mask with the bits.
    const bool test = variant == 't' || variant == 'z';
    const auto mask = test ? ParseHexMask(operand) : ParseHexOperand(operand);
    // The final message is cleared even when the operand turns out invalid.
    Host->SetFinalMessage(std::string());
    if (!mask) {
        InvalidOperand();
        return;
    }
    const auto bits = static_cast<int16_t>(*mask);
    // With status bits 0x0005 and mask 4, masked is true: 't' concludes OK and 'z' concludes not
    // OK. Variants 'c' and 's' change the bits and always conclude OK.
    const bool masked = (Host->GetStatusBits() & bits) != 0;
    switch (variant) {
        case 'c':
            Host->ClearStatusBits(bits);
            Conclude(true);
            break;
        case 's':
            Host->SetStatusBits(bits);
            Conclude(true);
            break;
        case 't':
            Conclude(masked);
            break;
        default:
            Conclude(!masked);
            break;
    }
}

void TGestInstCourante::StartAddressed(uint8_t type, const std::string& dataHex, TState next) {
    const auto address = ParseNumberOperand(Host->GetInstrOperand());
    // The operand is the record's address; the data is fixed by the caller.
    if (!address)
        InvalidOperand();
    else
        Send(type, static_cast<uint16_t>(*address), dataHex, next);
}

// --- Helpers -----------------------------------------------------------------------------------

void TGestInstCourante::Claim() {
    Host->SetInstrBusy(true);
}

void TGestInstCourante::Send(uint8_t type, uint16_t address, const std::string& dataHex,
                             TState next) {
    // Every record goes out with a line end, then State moves on.
    SendText(BuildRecord(type, address, dataHex), true);
    State = next;
}

void TGestInstCourante::SendText(const std::string& line, bool lineEnd) {
    // Without ComBuffer nothing is sent.
    if (!ComBuffer)
        return;
    // Whatever is still in the buffer came before this command and cannot be its reply.
    ComBuffer->Clear();
    if (lineEnd)
        ComBuffer->SendLine(line);
    else
        ComBuffer->SendRaw(line);
}

void TGestInstCourante::Conclude(bool ok) {
    // Records the result as the instruction's outcome instead of failing the run, so a false
    // result still ends the line normally.
    ClearComBuffer();
    Host->SetInstrOK(ok);
    State = TState::Finished;
}

std::string TGestInstCourante::LineMessage(const char* format) {
    // The format takes the instruction name first, then its operand.
    return Format(format, Host->GetInstrName().c_str(), Host->GetInstrOperand().c_str());
}

void TGestInstCourante::InvalidOperand() {
    FailRun(LineMessage("Invalid operand (%s=%s)"));
}

void TGestInstCourante::InvalidInstruction() {
    FailRun(LineMessage(kInvalidInstruction));
}

void TGestInstCourante::RejectUnclaimed() {
    // Calls the base FailRun so that State is not set to Finished.
    TGestProg::FailRun(LineMessage(kInvalidInstruction));
    // The line was never claimed: staying idle keeps the next step from releasing a line that
    // another manager may hold by then.
    State = TState::Idle;
}

const HexRecord* TGestInstCourante::NextRecord() {
    // Null until a complete record has come in, so reply handlers just return and wait for a later
    // Step.
    if (!ComBuffer || !ComBuffer->ReceiveRecord(true))
        return nullptr;
    return &ComBuffer->LastRecord;
}

// --- Replies -----------------------------------------------------------------------------------

void TGestInstCourante::WaitAcknowledge(const char* nakMessage, const char* otherMessage) {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    // Ack succeeds; Nak and any other type fail the run with the caller's two messages.
    if (rec->Type == kRecAck)
        Succeed();
    else
        FailRun(rec->Type == kRecNak ? nakMessage : otherMessage);
}

void TGestInstCourante::OnDeviceType() {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    if (rec->Type == kCmdDeviceType) {
        Host->SetDeviceType(ReplyValue(*rec));
        // An unknown type fails the run. A known one concludes OK only for variant 'e'; other
        // variants store it and conclude not OK.
        if (!Host->IsDeviceTypeKnown())
            FailRun("Machine not supported by this software");
        else
            Conclude(Host->GetInstrSubLetter() == 'e');
    } else {
        FailRun(rec->Type == kRecNak ? kUnknownCommand : kInvalidResponse);
    }
}

void TGestInstCourante::OnDeviceID() {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    if (rec->Type != kCmdDeviceID) {
        FailRun(kInvalidResponse);
        return;
    }
    if (Host->GetInstrSubLetter() == 'j') {
        const std::string hex = SwapHexBytes(rec->Count ? RecordDataToHex(*rec) : std::string());
        std::string groups;
        // Full groups of eight hex digits only: twenty digits give two bracketed groups, and the
        // last four digits are left out.
        for (size_t i = 0; i + 8 <= hex.size(); i += 8)
            groups += "[" + hex.substr(i, 8) + "]";
        Host->PostStatusLine(Format("JTAG ID : %s", groups.c_str()));
        Succeed();
        return;
    }
    // A reply shorter than an ID gives a short text, which the ID check refuses.
    const std::string id = BytesToHex(rec->Data, std::min<size_t>(rec->Count, 8));
    Host->PostStatusLine(Format("Device ID : %s", id.c_str()));
    if (!IsValidDeviceID(id)) {
        FailRun(Format("Invalid ID %s", "(1)"));
        return;
    }
    Host->SetDeviceID(id);
    // The ID is stored either way, but only variant 'g' succeeds.
    if (Host->GetInstrSubLetter() == 'g')
        Succeed();
    else
        Fail(LineMessage(kInvalidInstruction));
}

void TGestInstCourante::OnChecksum() {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    if (rec->Type != kCmdChecksum) {
        FailRun(kInvalidResponse);
        return;
    }
    const uint16_t value = ReplyValue(*rec);
    const auto expected = ParseHexOperand(Host->GetInstrOperand());
    const bool match = expected && *expected == value;
    // An operand that does not parse never matches. For 'd', a mismatch counts as OK; for 'e' and
    // 'f', a mismatch fails the run; 'g' only shows the value.
    switch (Host->GetInstrSubLetter()) {
        case 'd':
            Conclude(!match);
            break;
        case 'e':
        case 'f':
            if (match)
                Conclude(true);
            else
                FailRun("Update failed.");
            break;
        case 'g':
            Host->PostStatusLine(Format("Checksum : %04X", unsigned{value}));
            Conclude(true);
            break;
        default:
            Fail(LineMessage(kInvalidInstruction));
            break;
    }
}

void TGestInstCourante::OnVersion() {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    if (rec->Type != kCmdVersion) {
        FailRun(kInvalidResponse);
        return;
    }
    const auto expected = ParseHexOperand(Host->GetInstrOperand());
    const bool match = expected && *expected == ReplyValue(*rec);
    // Same outcomes as the checksum, except that 'e' concludes not OK instead of failing the run.
    switch (Host->GetInstrSubLetter()) {
        case 'd':
            Conclude(!match);
            break;
        case 'e':
            Conclude(match);
            break;
        case 'g':
            Conclude(true);
            break;
        default:
            Fail(LineMessage(kInvalidInstruction));
            break;
    }
}

void TGestInstCourante::OnDelay() {
    // Compared as a signed distance, so that a delay that spans the wrap of the 32-bit tick
    // still lasts its time.
    if (static_cast<int32_t>(tick_() - Deadline) > 0) {
        Succeed();
        return;
    }
    // A short pause instead of spinning; the sequencer still sees a stop at its next cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TGestInstCourante::OnComponent() {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    // Any non-Ack reply means no component: the line fails with an empty message.
    if (rec->Type == kRecAck) {
        Host->PostDebugMessage("Component detected");
        Succeed();
    } else {
        Host->PostDebugMessage("Component not detected");
        Fail(std::string());
    }
}

void TGestInstCourante::OnDeviceFlags() {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    if (rec->Type != kCmdDeviceFlags) {
        FailRun(kInvalidResponse);
        return;
    }
    // The 16-bit reply is stored as signed flags; OnTestDeviceFlags reads them back as unsigned.
    Host->SetDeviceFlags(static_cast<int16_t>(ReplyValue(*rec)));
    Succeed();
}

void TGestInstCourante::OnTestDeviceFlags() {
    const auto mask = ParseHexOperand(Host->GetInstrOperand());
    if (!mask) {
        InvalidOperand();
        return;
    }
    // No device exchange: 'i' is OK when any masked flag is set, and every other variant is OK
    // when none is.
    const bool bit = (static_cast<uint16_t>(Host->GetDeviceFlags()) & *mask) != 0;
    Conclude(Host->GetInstrSubLetter() == 'i' ? bit : !bit);
}

void TGestInstCourante::OnBoardRevision() {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    if (rec->Type != kCmdBoardRevision) {
        FailRun(kInvalidResponse);
        return;
    }
    // Only the first data byte is the revision, and the script folder must have a matching folder:
    // revision 3 needs "Rev3".
    Host->SetBoardRevision(rec->Data[0]);
    const int32_t revision = Host->GetBoardRevision();
    if (DirectoryExists(JoinPath(Host->GetScriptFolder(), Format("Rev%d", revision)))) {
        Succeed();
        return;
    }
    FailRun(
        Format("Board revision (%s) not supported by this version.\r\n"
               "Please download new version or contact your distributor.",
               std::to_string(revision).c_str()));
}

void TGestInstCourante::OnBootLoader(bool go) {
    // The boot loader answers each command line with a line of its own.
    if (!ComBuffer || ComBuffer->Find("\r\n", true) <= 1)
        return;
    // The reply counts as accepted when it holds "0\r\n". In the go step a refusal only concludes
    // not OK, while in the unlock step it fails the run.
    const bool accepted = ComBuffer->Find("0\r\n", false) > 0;
    if (go) {
        if (accepted)
            Succeed();
        else
            Conclude(false);
        return;
    }
    if (!accepted) {
        FailRun(kInvalidResponse);
        return;
    }
    // The operand is read as hex and sent in decimal: "1F" gives "G 31 T".
    SendText(Format("G %u T", unsigned{HexToInt(Host->GetInstrOperand())}), true);
    State = TState::BootLoaderGo;
}

void TGestInstCourante::OnSetModemLine() {
    const std::string operand = Host->GetInstrOperand();
    if (operand != "DTR" && operand != "RTS") {
        InvalidOperand();
        return;
    }
    // Variant 's' raises the line; every other variant lowers it. Without ComBuffer the line still
    // succeeds.
    const int on = Host->GetInstrSubLetter() == 's' ? 1 : 0;
    if (ComBuffer) {
        if (operand == "DTR")
            ComBuffer->Driver().SetDTR(on);
        else
            ComBuffer->Driver().SetRTS(on);
    }
    Succeed();
}

void TGestInstCourante::OnTestModemLine() {
    const std::string operand = Host->GetInstrOperand();
    const bool invert = Host->GetInstrSubLetter() == 'z';
    // DCD is read through GetRLSD. Without ComBuffer every line reads false, so 'z' then concludes
    // OK.
    if (operand != "DSR" && operand != "CTS" && operand != "DCD" && operand != "RI") {
        InvalidOperand();
        return;
    }
    bool line = false;
    if (ComBuffer) {
        TComDriver& driver = ComBuffer->Driver();
        if (operand == "DSR")
            line = driver.GetDSR();
        else if (operand == "CTS")
            line = driver.GetCTS();
        else if (operand == "DCD")
            line = driver.GetRLSD();
        else
            line = driver.GetRing();
    }
    Conclude(line != invert);
}

void TGestInstCourante::OnSendOutput() {
    const auto address = ParseNumberOperand(Host->GetInstrOperand());
    if (!address) {
        InvalidOperand();
        return;
    }
    // Variant 'u' sends "01"; every other variant sends "00".
    Send(kCmdOutput, static_cast<uint16_t>(*address),
         Host->GetInstrSubLetter() == 'u' ? "01" : "00", TState::WaitOutputAck);
}

void TGestInstCourante::OnSendInputQuery() {
    const auto address = ParseNumberOperand(Host->GetInstrOperand());
    if (!address) {
        InvalidOperand();
        return;
    }
    Send(kCmdInput, static_cast<uint16_t>(*address), "", TState::WaitInput);
}

void TGestInstCourante::OnInput() {
    const HexRecord* rec = NextRecord();
    if (!rec)
        return;
    // Only the low byte counts: a reply value of 0x0100 concludes not OK, and 0x0001 concludes OK.
    if (rec->Type == kCmdInput)
        Conclude((ReplyValue(*rec) & 0xFF) != 0);
    else
        FailRun(rec->Type == kRecNak ? kUnknownCommand : kInvalidResponse);
}
