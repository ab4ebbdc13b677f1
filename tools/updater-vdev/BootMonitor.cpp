/*
 * Simulates a device's boot monitor fed one received character at a time. Feed answers the
 * single-character handshake and go bytes at once, and gathers lines that start with ':' until a
 * CR or LF. HandleLine then checks the record and sends types up to 0x05 to HandleImageLine and
 * the rest to HandleRecord. Each handler fills the TDeviceEvent with a reply (".1\r", ".0\r", a
 * value record or the unknown-command record) and a note. The start commands 0x1D and 0x18 set the
 * session, address base and line count that HandleImageLine relies on. Fault settings in
 * data_.Config make lines or commands be refused, and commands the switch does not know are
 * offered to the JTAG engine in data_ before being called unknown.
 */
#include "BootMonitor.h"

#include <vector>

#include "platform/Text.h"

namespace {

// Longest record text kept, counting the leading ':'. A line that reaches it without an end is
// refused and dropped.
constexpr size_t kMaxLine = 530;

// Every reply of this monitor ends with a CR, so records are built at address 0 and given one
// here.
std::string Record(uint8_t type, const std::string& dataHex) {
    return BuildRecord(type, 0, dataHex) + "\r";
}

// Always four uppercase digits, so value records carry two data bytes; 0x1A2 gives "01A2".
std::string Hex16(uint16_t value) {
    return Format("%04X", value);
}

const char* SessionName(bool flash) {
    return flash ? "flash" : "RAM";
}

}  // namespace

// Resets the protocol state only. The imageLines_ and naks_ counts, extBootLoaded_ and the memory
// contents survive, while an open session is closed and a pending flash erase is cancelled.
void TBootMonitor::Enter(bool mini) {
    mini_ = mini;
    ResetLine();
    session_ = TSession::None;
    eraseArmed_ = false;
}

void TBootMonitor::ResetLine() {
    inRecord_ = false;
    line_.clear();
}

// Returns true when the character completed something to report in event, and false while a record
// is still being gathered or the character is dropped; in the latter case only Ignored may be set.
// Outside a record, ':' opens one, '%' is answered '.', '.' is answered with the ready record
// (data 0002 in the mini boot, 0001 otherwise), and 0x17 switches the device to firmware.
bool TBootMonitor::Feed(char c, TDeviceEvent& event) {
    if (!inRecord_) {
        switch (c) {
            case ':':
                inRecord_ = true;
                line_ = ":";
                return false;
            case '%':
                event.Input = "%";
                event.Reply = ".";
                event.Note = "handshake";
                return true;
            case '.':
                event.Input = ".";
                event.Reply = Record(kReady, mini_ ? "0002" : "0001");
                event.Note = mini_ ? "mini boot ready" : "boot monitor ready";
                return true;
            case 0x17:
                event.Input = "\x17";
                event.Note = "go: the firmware starts";
                event.Next = TDeviceMode::Firmware;
                return true;
            default:
                // Noise between records, report queries; line ends are not worth a mention.
                event.Ignored = c != '\r' && c != '\n';
                return false;
        }
    }
    // The CR is put back into Input so the log shows the line as sent. An LF that follows a CR
    // arrives when no record is open and falls into the default case, where it is not flagged as
    // ignored.
    if (c == '\r' || c == '\n') {
        event.Input = line_ + "\r";
        HandleLine(event);
        ResetLine();
        return true;
    }
    if (c == ':') {
        line_ = ":";  // a new record starts: the broken one is dropped
        return false;
    }
    // The length test runs before the character is added, so line_ never grows past kMaxLine. The
    // logged input is cut to 40 characters plus "..." to keep the log short.
    if (line_.size() >= kMaxLine) {
        event.Input = line_.substr(0, 40) + "...";
        ResetLine();
        Nak(event, "line too long");
        return true;
    }
    line_ += c;
    return false;
}

// ImageLine is left as the caller set it, so accepted image lines can stay out of the log unless
// it is verbose.
void TBootMonitor::Ack(TDeviceEvent& event, const std::string& note) {
    event.Reply = ".1\r";
    event.Note = note;
}

// Counts every refusal in naks_, whether it comes from a bad record, a long line or an injected
// fault.
void TBootMonitor::Nak(TDeviceEvent& event, const std::string& note) {
    event.Reply = ".0\r";
    event.Note = note;
    event.ImageLine = false;  // refusals are always worth a log line
    ++naks_;
}

// Replies with a record of the given type holding the value as two big-endian bytes; 0x0102 gives
// data "0102".
void TBootMonitor::Value(TDeviceEvent& event, uint8_t type, uint16_t value,
                         const std::string& note) {
    event.Reply = Record(type, Hex16(value));
    event.Note = note;
}

// A record that fails the checks is refused rather than called unknown. Image lines are handled
// even when RefuseCommands is set, because that fault only applies to types above 0x05.
void TBootMonitor::HandleLine(TDeviceEvent& event) {
    HexRecord rec;
    if (!IsValidRecord(line_) || !DecodeRecord(line_, rec)) {
        Nak(event, "not a valid record");
        return;
    }
    if (rec.Type <= 0x05) {
        HandleImageLine(rec, event);
        return;
    }
    if (data_.Config.RefuseCommands) {
        Nak(event, Format("command %02X refused (fault)", rec.Type));
        return;
    }
    HandleRecord(rec, event);
}

// Outside a session an image line gets the unknown-command record and is not counted. Faults are
// applied before the record: first the configured line is refused NakTimes times in a row, then
// lines are refused at random with probability NakRate. A refused line leaves sessionLines_
// unchanged, so the resent line keeps its number.
void TBootMonitor::HandleImageLine(const HexRecord& rec, TDeviceEvent& event) {
    event.ImageLine = true;
    if (session_ == TSession::None) {
        event.Reply = Record(kUnknown, "");
        event.Note = "image line outside a programming session";
        return;
    }
    const TDeviceConfig& config = data_.Config;
    // One-based number within the session. After 4 accepted lines it is 5, however many refusals
    // came in between.
    const uint32_t lineNumber = sessionLines_ + 1;
    // With NakLine 3 and NakTimes 2, the third line is refused twice and accepted on the third
    // try, and that acceptance clears naksForLine_.
    if (config.NakLine == lineNumber && naksForLine_ < config.NakTimes) {
        ++naksForLine_;
        Nak(event,
            Format("line %u refused (fault, %u of %u)", lineNumber, naksForLine_, config.NakTimes));
        return;
    }
    // A new draw is made for every attempt, so a resent line can be refused again.
    if (config.NakRate > 0 &&
        std::uniform_real_distribution<double>(0, 1)(random_) < config.NakRate) {
        Nak(event, Format("line %u refused (fault, random)", lineNumber));
        return;
    }
    const bool flash = session_ == TSession::Flash;
    TMemoryWindow& memory = flash ? data_.Flash : data_.Ram;
    std::string note;
    switch (rec.Type) {
        case kRecData: {
            // The base from the last address record plus the 16-bit address, summed in 64 bits so
            // it cannot wrap. Base 0x00010000 with address 0x1234 gives 0x00011234.
            const uint64_t start = static_cast<uint64_t>(extended_) + rec.Address;
            // In a flash session, a data line must lie wholly inside the flash, which is checked
            // at its first and last byte; empty lines skip the check. RAM lines are not checked
            // here; their bytes outside the window are counted and dropped below.
            if (flash && rec.Count &&
                (!memory.Contains(start) || !memory.Contains(start + rec.Count - 1))) {
                Nak(event, Format("line %u: %08llX is outside the flash", lineNumber,
                                  static_cast<unsigned long long>(start)));
                return;
            }
            // The armed erase happens only after the range check passes, so a first line outside
            // the flash is refused without erasing. The erasing line is always logged and marks
            // the flash as reprogrammed.
            if (flash && eraseArmed_) {
                data_.Flash.Erase();
                data_.FlashReprogrammed = true;
                eraseArmed_ = false;
                event.ImageLine = false;
                note = "flash erased; ";
            }
            uint32_t outside = 0;
            for (uint8_t i = 0; i < rec.Count; ++i) {
                uint8_t value = rec.Data[i];
                // Flips the lowest bit of only the first byte written in a RAM session. Since 0x18
                // clears ramCorrupted_, this happens once per upload.
                if (!flash && config.CorruptRam && !ramCorrupted_) {
                    value ^= 0x01;
                    ramCorrupted_ = true;
                    note += "RAM byte stored wrong (fault); ";
                }
                if (!memory.Write(start + i, value))
                    ++outside;
            }
            note += Format("%u bytes at %08llX", rec.Count, static_cast<unsigned long long>(start));
            // The extended boot counts as loaded once any byte of a RAM data line lands inside the
            // window. An empty line never sets it.
            if (!flash && outside < rec.Count)
                extBootLoaded_ = true;
            if (outside)
                note += Format(", %u outside the RAM window ignored", outside);
            break;
        }
        // lineNumber includes this end record itself, so 99 data lines and the end record report
        // "after 100 lines". The note is always logged.
        case kRecEndOfFile:
            event.ImageLine = false;
            note =
                Format("end of image after %u lines, %s checksum %04X", lineNumber,
                       SessionName(flash), flash ? data_.FirmwareChecksum() : data_.RamChecksum());
            break;
        case kRecExtSegment:
        case kRecExtLinear:
            // An address record must carry exactly two bytes. Linear gives the upper 16 bits of
            // the address, and segment gives the value times 16: data 1234 gives 0x12340000 as
            // linear and 0x00012340 as segment.
            if (rec.Count != 2) {
                Nak(event, "address record without two data bytes");
                return;
            }
            extended_ = rec.Type == kRecExtLinear
                            ? static_cast<uint32_t>(ReadBE16(rec.Data, 0)) << 16
                            : static_cast<uint32_t>(ReadBE16(rec.Data, 0)) << 4;
            note = Format("address base %08X", extended_);
            break;
        // The remaining image types are acknowledged with no effect.
        default:
            note = "start address ignored";
            break;
    }
    // Every accepted line, the end record included, advances both counts and clears the per-line
    // refusal count.
    ++sessionLines_;
    ++imageLines_;
    naksForLine_ = 0;
    Ack(event, note);
}

// value is the first two data bytes read big-endian, or zero when fewer were sent. Commands answer
// through Ack, Nak or Value, or set Reply directly. Types missing from the switch go to the JTAG
// engine, and only if it declines does the unknown-command record go back.
void TBootMonitor::HandleRecord(const HexRecord& rec, TDeviceEvent& event) {
    const uint16_t value = rec.Count >= 2 ? ReadBE16(rec.Data, 0) : 0;
    std::vector<uint8_t> captured;
    std::string note;
    switch (rec.Type) {
        // The restart sends no reply and only switches the device to firmware. A mini boot that
        // has received an extended boot into RAM marks the monitor as installed, once.
        case 0x10:
            event.Next = TDeviceMode::Firmware;
            event.Note = "restart: the firmware starts";
            if (mini_ && extBootLoaded_ && !data_.MonitorInstalled) {
                data_.MonitorInstalled = true;
                event.Note += "; the mini boot has written the extended boot as boot monitor";
            }
            return;
        // With no data the command reports the device type, with exactly two bytes it sets it, and
        // any other length is refused.
        case 0x15:
            if (rec.Count == 0)
                return Value(event, 0x15, data_.DeviceType,
                             Format("device type %u", data_.DeviceType));
            if (rec.Count != 2)
                return Nak(event, "device type needs two bytes");
            data_.DeviceType = value;
            return Ack(event, Format("device type set to %u", value));
        case 0x16:
            event.Reply = Record(0x16, BytesToHex(data_.Id.data(), data_.Id.size()));
            event.Note = "device ID " + BytesToHex(data_.Id.data(), data_.Id.size());
            return;
        // The query answers the configured boot checksum in the mini boot and the firmware
        // checksum otherwise. Data of any length is stored: value takes the first two bytes, or
        // zero for a single byte, while the note shows every byte.
        case 0x17:
            if (rec.Count == 0) {
                if (mini_)
                    return Value(event, 0x17, data_.Config.BootChecksum,
                                 Format("boot checksum %04X", data_.Config.BootChecksum));
                return Value(event, 0x17, data_.FirmwareChecksum(),
                             Format("firmware checksum %04X", data_.FirmwareChecksum()));
            }
            data_.StoredChecksum = value;
            return Ack(event, "checksum stored: " + RecordDataToHex(rec));
        // Opens a RAM session: the RAM is cleared, and the line count, address base and the
        // per-upload RAM fault are reset.
        case 0x18:
            data_.Ram.Erase();
            session_ = TSession::Ram;
            sessionLines_ = naksForLine_ = 0;
            extended_ = 0;
            ramCorrupted_ = false;
            extBootLoaded_ = false;
            return Ack(event, Format("boot upload into RAM at %08X", data_.Ram.Base()));
        case 0x19:
            return Value(event, 0x19, data_.RamChecksum(),
                         Format("RAM checksum %04X over %u bytes", data_.RamChecksum(),
                                data_.Config.RamSumLength));
        // Uses the same pattern as the device type: no data queries, two bytes set, and any other
        // length is refused.
        case 0x1A:
            if (rec.Count == 0)
                return Value(event, 0x1A, data_.Version, Format("version %04X", data_.Version));
            if (rec.Count != 2)
                return Nak(event, "version needs two bytes");
            data_.Version = value;
            return Ack(event, Format("version set to %04X", value));
        case 0x1B:
        case 0x1C:
            if (rec.Count != 1)
                return Nak(event, "setting needs one byte");
            (rec.Type == 0x1B ? data_.SettingB : data_.SettingC) = rec.Data[0];
            return Ack(event, Format("setting %02X = %u", rec.Type, rec.Data[0]));
        // The whole answer goes into one Reply: a 0x24 record with the step count, then 0x25
        // records numbered 1 to the count, then ".1\r". EraseProgress 2 gives 0x24 with 0002, 0x25
        // with 0001, 0x25 with 0002, then ".1\r"; with zero steps only ".1\r" is sent.
        case 0x1D: {
            session_ = TSession::Flash;
            eraseArmed_ = true;
            sessionLines_ = naksForLine_ = 0;
            extended_ = 0;
            const uint16_t steps = data_.Config.EraseProgress;
            for (uint16_t i = 1; i <= steps; ++i) {
                if (i == 1)
                    event.Reply += Record(0x24, Hex16(steps));
                event.Reply += Record(0x25, Hex16(i));
            }
            event.Reply += ".1\r";
            event.Note = "programming session started";
            if (steps)
                event.Note += Format(" (%u progress records)", steps);
            return;
        }
        // Each of these commands is acknowledged with no effect.
        case 0x1E:
        case 0x20:
        case 0x27:
        case 0x2C:
        case 0x2E:
        case 0x7F:
            return Ack(event, Format("command %02X done", rec.Type));
        case 0x1F:
            if (rec.Count != 1)
                return Nak(event, "output needs one byte");
            // The record address selects the output, and any nonzero byte reads as on.
            data_.Outputs[rec.Address] = rec.Data[0];
            return Ack(event, Format("output %u %s", rec.Address, rec.Data[0] ? "on" : "off"));
        case 0x21: {
            // Detection answers with an acknowledgement or a refusal, not a value, and the
            // record's data is not looked at.
            const bool present = data_.Config.Components.count(rec.Address) > 0;
            if (present)
                return Ack(event, Format("component %u detected", rec.Address));
            return Nak(event, Format("component %u not present", rec.Address));
        }
        case 0x26:
            event.Reply = Record(0x26, Format("%02X", data_.BoardRevision));
            event.Note = Format("board revision %u", data_.BoardRevision);
            return;
        case 0x28:
            data_.Ram.Erase();
            session_ = TSession::None;
            extBootLoaded_ = false;
            return Ack(event, "extended boot erased");
        case 0x29:
            if (rec.Count != 1)
                return Nak(event, "output needs one byte");
            data_.DeviceOutputs[rec.Address] = rec.Data[0];
            return Ack(event,
                       Format("device output %u %s", rec.Address, rec.Data[0] ? "on" : "off"));
        case 0x2A: {
            // Returns bit rec.Address of the configured input word, and addresses 16 and above
            // read as 0. Inputs 0x0005 with address 2 gives 1.
            const uint16_t bit = rec.Address < 16 ? (data_.Config.Inputs >> rec.Address) & 1u : 0;
            return Value(event, 0x2A, bit, Format("input %u is %u", rec.Address, bit));
        }
        case 0x2B:
            return Value(event, 0x2B, data_.Config.Flags, Format("flags %04X", data_.Config.Flags));
        case 0x30: {
            // The high byte of the address is the row and the low byte the column, so 0x0105 is
            // row 1, column 5. The text overwrites from the column and is cut at the row's end, so
            // the replaced and inserted lengths match and rows keep their length.
            const size_t row = rec.Address >> 8, column = rec.Address & 0xFF;
            if (row >= data_.Display.size() || column >= TDeviceData::kDisplayColumns)
                return Nak(event, Format("display position %zu;%zu outside", row, column));
            std::string& text = data_.Display[row];
            const std::string piece(reinterpret_cast<const char*>(rec.Data), rec.Count);
            text.replace(column, std::min(piece.size(), text.size() - column),
                         piece.substr(0, text.size() - column));
            return Ack(event, Format("display %zu;%zu \"%s\"", row, column, piece.c_str()));
        }
        case 0x31:
            // Rows are blanked rather than emptied, so later writes still find their columns.
            for (std::string& text : data_.Display)
                text.assign(text.size(), ' ');
            return Ack(event, "display cleared");
        case 0x32: {
            std::string shown;
            // Each row is shown in brackets with trailing blanks removed, so an all-blank row
            // shows as [].
            for (const std::string& text : data_.Display) {
                const size_t end = text.find_last_not_of(' ');
                shown += "[" + text.substr(0, end == std::string::npos ? 0 : end + 1) + "]";
            }
            return Ack(event, "display shows " + shown);
        }
        default:
            break;
    }
    // Execute returns false for types it does not handle. Only records with the capture bit get a
    // record reply carrying the captured bytes; the others are acknowledged.
    if (data_.Jtag.Execute(rec, captured, note)) {
        // Configuration data is logged like image lines: only when verbose.
        event.ImageLine =
            rec.Type == TJtagEngine::kShiftDr && data_.Jtag.Instruction() == TJtagEngine::kProgram;
        if (rec.Type & TJtagEngine::kCapture) {
            event.Reply = Record(rec.Type, BytesToHex(captured.data(), captured.size()));
            event.Note = note;
        } else {
            Ack(event, note);
        }
        return;
    }
    event.Reply = Record(kUnknown, "");
    event.Note = Format("unknown command %02X", rec.Type);
}
