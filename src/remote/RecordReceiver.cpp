#include "remote/RecordReceiver.h"

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// How many hexadecimal digits follow position from.
size_t HexRunAt(std::string_view text, size_t from) {
    size_t end = from;
    while (end < text.size() && IsHexDigit(text[end]))
        ++end;
    return end - from;
}

enum class TLineState { None, Complete, Incomplete };

// What stands at the colon at position colon: a whole record line, the beginning of one
// whose rest has not arrived, or neither. digits gets the length of the run of digits.
TLineState LineAt(std::string_view text, size_t colon, size_t& digits) {
    digits = HexRunAt(text, colon + 1);
    const size_t after = colon + 1 + digits;
    if (after == text.size())
        return TLineState::Incomplete;
    if (text[after] == '\r' && digits >= 2 && digits % 2 == 0)
        return TLineState::Complete;
    return TLineState::None;
}

// The first colon at or after from where a record line stands or may still arrive; a line
// longer than the longest record cannot decode, whatever follows, so it does not count.
size_t FirstLiveLine(std::string_view text, size_t from) {
    for (size_t colon = text.find(':', from); colon != std::string_view::npos;) {
        size_t digits = 0;
        if (LineAt(text, colon, digits) != TLineState::None &&
            digits <= TRecordReceiver::kMaxDigits)
            return colon;
        colon = text.find(':', colon + 1 + digits);
    }
    return std::string_view::npos;
}

}  // namespace

std::string BuildRemoteRecord(uint8_t type, uint16_t address, std::string_view data) {
    std::string line = BuildRecord(
        type, address, BytesToHex(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    line += "\r\n";
    return line;
}

std::vector<std::string> BuildTextRecords(std::string_view text) {
    std::vector<std::string> lines;
    do {
        const std::string_view piece = text.substr(0, kTextRecordBytes);
        text.remove_prefix(piece.size());
        lines.push_back(BuildRemoteRecord(kRemoteText, text.empty() ? 0 : kTextContinued, piece));
    } while (!text.empty());
    return lines;
}

bool FindRecordLine(std::string_view text, TRecordMatch& match) {
    size_t colon = text.find(':');
    while (colon != std::string_view::npos) {
        size_t digits = 0;
        if (LineAt(text, colon, digits) == TLineState::Complete) {
            match.Begin = colon;
            match.End = colon + 1 + digits;
            return true;
        }
        // The run of digits holds no colon, so the next candidate lies beyond it.
        colon = text.find(':', colon + 1 + digits);
    }
    return false;
}

bool TRecordReceiver::Receive(std::string_view message, HexRecord& record) {
    text_.append(message);
    TRecordMatch match;
    bool taken = false;
    if (FindRecordLine(text_, match)) {
        HexRecord decoded;
        taken = DecodeRecord(std::string_view(text_).substr(match.Begin, match.End - match.Begin),
                             decoded) &&
                decoded.Type < kRemoteTypeLimit;
        if (taken)
            record = decoded;
        // The line feed that ends a sent line goes with it. Any other character stays: it may
        // be the colon of the next record.
        size_t end = match.End + 1;
        if (end < text_.size() && text_[end] == '\n')
            ++end;
        text_.erase(0, end);
    }
    DropDeadText();
    return taken;
}

void TRecordReceiver::DropDeadText() {
    // Text before the first place where a record line stands, or may still arrive, can never
    // be part of one: the step would drop it with that line anyway.
    size_t keep = FirstLiveLine(text_, 0);
    // Too many records waiting: keep the newest, from the first line within the last kMaxHeld
    // bytes.
    if (keep != std::string::npos && text_.size() - keep > kMaxHeld)
        keep = FirstLiveLine(text_, text_.size() - kMaxHeld);
    if (keep == std::string::npos)
        text_.clear();
    else
        text_.erase(0, keep);
}
