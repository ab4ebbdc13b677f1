#pragma once
// Device records in Intel HEX syntax (":" count address type data checksum, two hex digits a
// byte): checking, decoding and building one record, the checksum of a whole HEX image, and
// the hexadecimal text helpers of the instruction set and the JTAG player. Stateless.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HexRecord {
    uint16_t Address = 0;
    uint8_t Data[255] = {};
    uint8_t Count = 0;  // only the first Count bytes of Data are meaningful
    uint8_t Type = 0;
};

// Record types of HEX image files.
constexpr uint8_t kRecData = 0x00;
constexpr uint8_t kRecEndOfFile = 0x01;
constexpr uint8_t kRecExtSegment = 0x02;
constexpr uint8_t kRecExtLinear = 0x04;
// The two short replies ".0" and ".1" of the device become these record types.
constexpr uint8_t kRecNak = 0x12;
constexpr uint8_t kRecAck = 0x14;
// The device's answer to a record it does not know.
constexpr uint8_t kRecUnknownCommand = 0x13;

// Hexadecimal text (either case) as a number; 0 for anything that is not one, the empty text
// included, and for values above 32 bits.
uint32_t HexToInt(std::string_view text);
// "0".."9" and "A".."F" (upper case only) give 0..15; every other character gives 0.
uint8_t HexToNibble(char c);
// 0..15 as "0".."9", "A".."F".
char NibbleToHex(int value);
// Each character as two upper-case digits of its code.
std::string StrToHex(std::string_view text);
std::string BytesToHex(const uint8_t* bytes, size_t count);
uint16_t ReadBE16(const uint8_t* bytes, size_t index);

// Two's complement of the sum of the count, address, type and data bytes of a record text.
// Missing or non-hexadecimal digits count as 0.
uint8_t RecordChecksum(std::string_view record);
// Once trimmed: 11 to 521 characters, ":", an upper-case count whose length matches, only
// hexadecimal digits after the colon and a correct checksum.
bool IsValidRecord(std::string_view record);
// Decodes the trimmed text. False for texts of 10 characters or fewer (record untouched) and
// for invalid records (Count is already stored then).
bool DecodeRecord(std::string_view record, HexRecord& rec);
// ":" count address type data checksum; data is taken as given (an even number of
// hexadecimal digits, at most 510, for a valid record).
std::string BuildRecord(uint8_t type, uint16_t address, std::string_view dataHex);
std::string RecordDataToHex(const HexRecord& rec);

// Sum (mod 65536) of the first length bytes of a window of windowSize bytes (0xFF where the
// image puts nothing) placed at windowBase; 0 for an invalid image, including data outside the
// window or a length larger than the window.
uint16_t ImageChecksum(const std::vector<std::string>& lines, uint32_t windowSize,
                       uint32_t windowBase, uint32_t length);

// Each digit of text ANDed with the digit of mask at the same place (for comparing captured
// JTAG data under a mask); text unchanged when the lengths differ.
std::string MaskHex(std::string_view text, std::string_view mask);

// "AABBCCDD" gives "DDCCBBAA"; the middle character of an odd-length text stays in place.
std::string SwapHexBytes(std::string_view text);

// 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, reflected, initial 0) of count bytes.
uint8_t OneWireCrc8(const uint8_t* bytes, size_t count);
// Sixteen hexadecimal digits once white space is removed, not all "0", whose eighth byte is the
// 1-Wire CRC-8 of the first seven.
bool IsValidDeviceID(std::string_view text);
