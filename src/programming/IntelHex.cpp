/*
 * Checks, decodes and builds Intel HEX records held as text, and provides the hexadecimal helpers
 * around them. ByteAt reads a two-digit byte at a 0-based index, and RecordChecksum, IsValidRecord
 * and DecodeRecord all build on it, while BuildRecord appends digits with AppendHexByte and closes
 * with the checksum of what it built. ImageChecksum decodes a whole image into a window filled
 * with 0xFF and sums a prefix of it. The 1-Wire CRC uses a table computed at compile time, which
 * IsValidDeviceID checks a 16-digit ID against.
 */
#include "programming/IntelHex.h"

#include <array>

#include "platform/Text.h"

namespace {

// Both cases are accepted; -1 marks anything else, which callers use either to reject the text or
// to count the digit as 0.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Upper case only: the count digits of a record and HexToNibble accept no lower-case letters.
bool IsUpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The byte whose two digits start at 0-based index pos. Short or malformed text must not stop
// the caller, so a missing or non-hexadecimal digit simply counts as 0.
uint8_t ByteAt(std::string_view text, size_t pos) {
    const auto digit = [&](size_t i) -> unsigned {
        if (i >= text.size())
            return 0;
        const int v = HexDigitValue(text[i]);
        return v < 0 ? 0u : static_cast<unsigned>(v);
    };
    // Example: for text ":10", pos 1 gives 1*16+0 = 16, and pos 3 reads past the end and gives 0.
    return static_cast<uint8_t>(digit(pos) * 16 + digit(pos + 1));
}

void AppendHexByte(std::string& out, unsigned value) {
    out += NibbleToHex(static_cast<int>((value >> 4) & 0xF));
    out += NibbleToHex(static_cast<int>(value & 0xF));
}

constexpr size_t kMinRecordLength = 11;
// A count byte of 255 adds 510 data digits to the 11 fixed characters, 521 in all.
constexpr size_t kMaxRecordLength = 2 * 255 + kMinRecordLength;

// Each entry is the CRC of one byte shifted through bit by bit, lowest bit first, so OneWireCrc8
// needs one lookup per byte.
constexpr std::array<uint8_t, 256> MakeOneWireTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
        table[i] = static_cast<uint8_t>(crc);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kOneWireTable = MakeOneWireTable();

}  // namespace

uint32_t HexToInt(std::string_view text) {
    if (text.empty())
        return 0;
    // Accumulated in 64 bits so the check below sees a value above 32 bits before it could wrap:
    // "100000000" gives 0.
    uint64_t value = 0;
    for (char c : text) {
        const int v = HexDigitValue(c);
        if (v < 0)
            return 0;
        value = value * 16 + static_cast<uint64_t>(v);
        if (value > 0xFFFFFFFFu)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

uint8_t HexToNibble(char c) {
    return IsUpperHexDigit(c) ? static_cast<uint8_t>(HexDigitValue(c)) : 0;
}

char NibbleToHex(int value) {
    // Only the low four bits choose the digit, so 16 gives "0".
    return "0123456789ABCDEF"[value & 0xF];
}

std::string StrToHex(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text)
        AppendHexByte(out, static_cast<unsigned char>(c));
    return out;
}

std::string BytesToHex(const uint8_t* bytes, size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i)
        AppendHexByte(out, bytes[i]);
    return out;
}

uint16_t ReadBE16(const uint8_t* bytes, size_t index) {
    return static_cast<uint16_t>(bytes[index] * 256 + bytes[index + 1]);
}

uint8_t RecordChecksum(std::string_view record) {
    const size_t n = ByteAt(record, 1);
    unsigned sum = 0;
    // The count, two address bytes, the type and n data bytes make n + 4 bytes at odd positions:
    // ":0100000041" sums 0x01 + 0x41 = 0x42, giving 256 - 66 = 0xBE.
    for (size_t i = 0; i <= n + 3; ++i)
        sum += ByteAt(record, 2 * i + 1);
    // A sum whose low byte is 0 gives 256, which the cast turns into 0.
    return static_cast<uint8_t>(256 - (sum & 0xFF));
}

bool IsValidRecord(std::string_view record) {
    const std::string text = Trim(record);
    if (text.size() < kMinRecordLength || text.size() > kMaxRecordLength)
        return false;
    if (text[0] != ':')
        return false;
    if (!IsUpperHexDigit(text[1]) || !IsUpperHexDigit(text[2]))
        return false;
    // The length must match the count byte exactly: count 0x02 needs 2*2+11 = 15 characters.
    if (text.size() != 2 * size_t{ByteAt(text, 1)} + kMinRecordLength)
        return false;
    // A stray character would otherwise read as a 0 digit and could pass the checksum, so
    // corrupted data would be taken for good data.
    for (size_t i = 3; i < text.size(); ++i)
        if (HexDigitValue(text[i]) < 0)
            return false;
    return ByteAt(text, text.size() - 2) == RecordChecksum(text);
}

bool DecodeRecord(std::string_view record, HexRecord& rec) {
    // Decoding the same trimmed text that was checked keeps a leading blank from shifting
    // every field.
    const std::string text = Trim(record);
    if (text.size() < kMinRecordLength)
        return false;
    rec.Count = ByteAt(text, 1);
    if (!IsValidRecord(text))
        return false;
    // Only 16 bits of address live in a record; ImageChecksum adds the upper part from types 02
    // and 04.
    rec.Address = static_cast<uint16_t>(ByteAt(text, 3) * 256 + ByteAt(text, 5));
    for (size_t i = 0; i < rec.Count; ++i)
        rec.Data[i] = ByteAt(text, 9 + 2 * i);
    rec.Type = ByteAt(text, 7);
    return true;
}

std::string BuildRecord(uint8_t type, uint16_t address, std::string_view dataHex) {
    std::string out;
    out.reserve(dataHex.size() + kMinRecordLength);
    out += ':';
    // Only 255 data bytes fit a record; longer data cannot make a valid one anyway.
    AppendHexByte(out, static_cast<unsigned>((dataHex.size() / 2) & 0xFF));
    AppendHexByte(out, address >> 8);
    AppendHexByte(out, address & 0xFF);
    AppendHexByte(out, type);
    out += dataHex;
    AppendHexByte(out, RecordChecksum(out));
    return out;
}

std::string RecordDataToHex(const HexRecord& rec) {
    return BytesToHex(rec.Data, rec.Count);
}

uint16_t ImageChecksum(const std::vector<std::string>& lines, uint32_t windowSize,
                       uint32_t windowBase, uint32_t length) {
    if (length > windowSize)
        return 0;
    // Bytes that no data record touches keep 0xFF and add 255 each to the sum.
    std::vector<uint8_t> window(windowSize, 0xFF);
    uint64_t extended = 0;
    HexRecord rec;
    for (const std::string& line : lines) {
        if (!DecodeRecord(line, rec))
            return 0;
        // Lines after the end-of-file record are never decoded.
        if (rec.Type == kRecEndOfFile)
            break;
        switch (rec.Type) {
            case kRecData:
                for (size_t i = 0; i < rec.Count; ++i) {
                    // Example: an extended linear record with 0x0001 sets extended to 65536, so
                    // data at address 0x0010 lands at 65552, which must lie inside windowBase up
                    // to windowBase+windowSize-1.
                    const uint64_t absolute = rec.Address + extended + i;
                    if (absolute < windowBase || absolute - windowBase >= windowSize)
                        return 0;
                    window[absolute - windowBase] = rec.Data[i];
                }
                break;
            case kRecExtSegment:
            case kRecExtLinear:
                // Without its two bytes the address would come from an earlier record.
                if (rec.Count < 2)
                    return 0;
                extended =
                    uint64_t{ReadBE16(rec.Data, 0)} * (rec.Type == kRecExtSegment ? 16 : 65536);
                break;
            default:
                return 0;
        }
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += window[i];
    // Truncated to 16 bits: a sum of 0x1FF00 gives 0xFF00.
    return static_cast<uint16_t>(sum);
}

std::string SwapHexBytes(std::string_view text) {
    std::string out(text);
    // Exchange groups from both ends while they do not meet; what is left in the middle (one
    // character, or a group split by it) stays where it is.
    size_t left = 0;
    // For 8 digits, right starts at 6: the pairs at 0/6 and 2/4 swap, then left 4 passes right 2
    // and the loop ends.
    size_t right = text.size() >= 2 ? text.size() - 2 : 0;
    while (left + 2 <= right) {
        out[left] = text[right];
        out[left + 1] = text[right + 1];
        out[right] = text[left];
        out[right + 1] = text[left + 1];
        left += 2;
        right -= 2;
    }
    return out;
}

uint8_t OneWireCrc8(const uint8_t* bytes, size_t count) {
    uint8_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = kOneWireTable[crc ^ bytes[i]];
    return crc;
}

bool IsValidDeviceID(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            digits += c;
    if (digits.size() != 16 || digits == std::string(16, '0'))
        return false;
    // A non-hexadecimal pair would read as 0 and could complete a valid CRC.
    uint8_t bytes[8];
    for (size_t i = 0; i < 8; ++i) {
        if (HexDigitValue(digits[2 * i]) < 0 || HexDigitValue(digits[2 * i + 1]) < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(HexToInt(std::string_view(digits).substr(2 * i, 2)));
    }
    // The CRC over all eight bytes is 0 exactly when the last byte equals the CRC of the first
    // seven.
    return OneWireCrc8(bytes, 8) == 0;
}

std::string MaskHex(std::string_view text, std::string_view mask) {
    std::string out(text);
    if (text.size() != mask.size())
        return out;
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = NibbleToHex(HexToNibble(mask[i]) & HexToNibble(text[i]));
    return out;
}
