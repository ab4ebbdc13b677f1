/*
 * Checks the Intel HEX helpers: hexadecimal text conversions, building, validating and decoding
 * single records, the 16-bit byte sum of a whole image over an address window, 1-Wire CRC-8 device
 * IDs and hex masking. Record tests build texts with BuildRecord and read them back with
 * DecodeRecord, so the two are checked against each other as well as against fixed texts. Image
 * tests place data into a window of kWindow bytes at kBase through extended linear or segment
 * address records and compare with sums of 0xFF fill.
 */
#include "programming/IntelHex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 0x8000 bytes; with kBase the window spans 0x40000000 to 0x40007FFF, reached by an extended
// linear address of 4000.
constexpr uint32_t kWindow = 32768;
constexpr uint32_t kBase = 0x40000000;

// A record whose fields show whether a failed decode touched them.
HexRecord Sentinel() {
    // Values no decode of the texts below would produce, so any field a failed decode writes shows
    // up.
    HexRecord rec;
    rec.Address = 0x1234;
    rec.Data[0] = 0xAA;
    rec.Count = 7;
    rec.Type = 0x55;
    return rec;
}

// The sum of length bytes of 0xFF kept to 16 bits: kWindow gives 0x7F8000, so 0x8000.
uint16_t BlankSum(uint32_t length) {
    return static_cast<uint16_t>(length * 255u);
}

}  // namespace

// --- hexadecimal text helpers -------------------------------------------------------------

TEST(HexToInt, ReadsEitherCaseAndGivesZeroForAnythingElse) {
    // At most eight significant digits, leading zeros skipped; any blank, sign or prefix gives 0.
    const struct {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"0", 0},
        {"1A", 0x1A},
        {"1a", 0x1A},
        {"7fFf", 0x7FFF},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"0000000000FFFFFFFF", 0xFFFFFFFF},  // leading zeros do not count towards 32 bits
        {"100000000", 0},                    // above 32 bits
        {"FFFFFFFFFFFFFFFFFF", 0},
        {"", 0},
        {"G", 0},
        {"12 ", 0},
        {" 12", 0},
        {"-1", 0},
        {"0x10", 0},
        {"$10", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(HexToNibble, ReadsUpperCaseDigitsOnly) {
    const struct {
        char c;
        uint8_t expected;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 0},
                 {'f', 0}, {'G', 0}, {':', 0},  {'@', 0},  {'\0', 0}};
    for (const auto& c : cases)
        EXPECT_EQ(HexToNibble(c.c), c.expected) << c.c;
}

TEST(NibbleToHex, WritesUpperCaseDigitsThatReadBack) {
    EXPECT_EQ(NibbleToHex(0), '0');
    EXPECT_EQ(NibbleToHex(9), '9');
    EXPECT_EQ(NibbleToHex(10), 'A');
    EXPECT_EQ(NibbleToHex(15), 'F');
    // Every nibble survives the round trip.
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(HexToNibble(NibbleToHex(v)), v);
}

TEST(HexText, CharactersAndBytesBecomeTwoUpperCaseDigitsEach) {
    // Each character becomes its byte value: 'A' is 41, 0xFF is FF, a blank is 20.
    EXPECT_EQ(StrToHex(std::string("A\x01\xFF z", 5)), "4101FF207A");
    EXPECT_EQ(StrToHex(""), "");
    const uint8_t bytes[] = {0x00, 0xAB, 0x5C, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 4), "00AB5CFF");
    EXPECT_EQ(BytesToHex(bytes, 2), "00AB");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
}

TEST(ReadBE16, ReadsHighByteFirstAtTheIndex) {
    const uint8_t bytes[] = {0x12, 0x34, 0xFE};
    EXPECT_EQ(ReadBE16(bytes, 0), 0x1234);
    // The index is the high byte's position, so index 1 pairs 0x34 with 0xFE.
    EXPECT_EQ(ReadBE16(bytes, 1), 0x34FE);
}

TEST(SwapHexBytes, ReversesTheTwoDigitGroups) {
    // Two-digit groups are swapped pairwise from both ends inward until they would overlap: in
    // ABCDEFG, AB and FG swap while CDE stays.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"0123", "2301"},
        {"AABBCCDD", "DDCCBBAA"},
        {"", ""},
        {"A", "A"},
        {"AB", "AB"},
        {"ABC", "ABC"},
        {"ABCDE", "DECAB"},  // the middle
                             // character stays in
                             // place
        {"ABCDEFG", "FGCDEAB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SwapHexBytes(c.text), c.expected) << c.text;
}

// --- single records -----------------------------------------------------------------------

TEST(RecordChecksum, IsTheTwosComplementOfCountAddressTypeAndData) {
    EXPECT_EQ(RecordChecksum(":00000001"), 0xFF);
    EXPECT_EQ(RecordChecksum(":00000031"), 0xCF);
    // 01 + 00 + 05 + 1F + 01 = 0x26, and 0x100 - 0x26 = 0xDA.
    EXPECT_EQ(RecordChecksum(":0100051F01"), 0xDA);
    // The checksum digits themselves are not part of the sum.
    EXPECT_EQ(RecordChecksum(":0100051F01DA"), 0xDA);
}

TEST(RecordChecksum, CountsMissingOrMalformedDigitsAsZero) {
    EXPECT_EQ(RecordChecksum(""), 0x00);
    EXPECT_EQ(RecordChecksum(":"), 0x00);
    // The missing second digit reads as 0, so the count is F0 and the result 0x100 - 0xF0 = 0x10.
    EXPECT_EQ(RecordChecksum(":F"), 0x10);
    // A count of 255 with nothing behind it reads far beyond the text.
    EXPECT_EQ(RecordChecksum(":FF"), 0x01);
    // The blank reads as 0, leaving a sum of 1 and a checksum of 0xFF.
    EXPECT_EQ(RecordChecksum(": 0000001"), 0xFF);
}

TEST(IsValidRecord, AcceptsWellFormedRecords) {
    const char* cases[] = {
        ":00000001FF",      ":0100051F01DA", ":0A00000000112233445566778899F9",
        " :00000001FF\r\n",  // blanks and control characters around are trimmed
        ":0100000aab4A",     // lower case is fine after the count
        ":0100000AAB4a",
    };
    for (const char* c : cases)
        EXPECT_TRUE(IsValidRecord(c)) << c;
    // 255 data bytes are 510 digits, plus the colon, count, address, type and checksum, 521
    // characters.
    const std::string longest = BuildRecord(0x00, 0, std::string(510, 'E'));
    ASSERT_EQ(longest.size(), 521u);
    EXPECT_TRUE(IsValidRecord(longest));
}

TEST(IsValidRecord, RejectsMalformedRecords) {
    // ":0200000001FD" claims two data bytes but carries one.
    const char* cases[] = {
        ":0000000100",                      // wrong checksum
        ": 00000001FF",                     // count digits are not hexadecimal
        ":0a00000000112233445566778899F9",  // lower-case count
        "X00000001FF",                      // no colon
        ":00000001F",                       // too short
        ":0200000001FD",                    // length does not match the count
        ":0000000001FF",
        ":01000000ZZFF",  // stray characters would read as 0 digits
        ":00000001 FF",
        "",
    };
    for (const char* c : cases)
        EXPECT_FALSE(IsValidRecord(c)) << c;
}

TEST(IsValidRecord, RejectsTextsLongerThanTheLongestRecord) {
    // 256 data bytes would need a three-digit count; the checksum is right for the 255 that fit.
    std::string text = BuildRecord(0x00, 0, std::string(510, 'E'));
    text.insert(9, "00");
    EXPECT_EQ(text.size(), 523u);
    EXPECT_FALSE(IsValidRecord(text));
}

TEST(DecodeRecord, DecodesTheEndOfFileRecord) {
    HexRecord rec = Sentinel();
    ASSERT_TRUE(DecodeRecord(":00000001FF", rec));
    EXPECT_EQ(rec.Count, 0);
    EXPECT_EQ(rec.Address, 0);
    EXPECT_EQ(rec.Type, kRecEndOfFile);
}

TEST(DecodeRecord, DecodesAddressHighByteFirstTypeAndData) {
    HexRecord rec;
    // C0 is the address's high byte, so the address is 0xC000.
    ASSERT_TRUE(DecodeRecord(":04C0001D0102030415", rec));
    EXPECT_EQ(rec.Count, 4);
    EXPECT_EQ(rec.Address, 0xC000);
    EXPECT_EQ(rec.Type, 0x1D);
    EXPECT_EQ(RecordDataToHex(rec), "01020304");
}

TEST(DecodeRecord, DecodesTheTrimmedTextSoALeadingBlankShiftsNothing) {
    HexRecord rec;
    // The text is trimmed first, so fields are read from the colon.
    ASSERT_TRUE(DecodeRecord("  :0100051F01DA\r", rec));
    EXPECT_EQ(rec.Count, 1);
    EXPECT_EQ(rec.Address, 5);
    EXPECT_EQ(rec.Type, 0x1F);
    EXPECT_EQ(rec.Data[0], 0x01);
}

TEST(DecodeRecord, LeavesTheRecordUntouchedForTextsOfTenCharactersOrFewer) {
    // The last text also trims to ten characters.
    for (const char* text : {":00000001F", ":000000", "", " :00000001F "}) {
        HexRecord rec = Sentinel();
        EXPECT_FALSE(DecodeRecord(text, rec)) << text;
        EXPECT_EQ(rec.Count, 7);
        EXPECT_EQ(rec.Address, 0x1234);
        EXPECT_EQ(rec.Type, 0x55);
        EXPECT_EQ(rec.Data[0], 0xAA);
    }
}

// A lower-case count still reads as 0x0A here, although IsValidRecord rejects it.
TEST(DecodeRecord, StoresOnlyTheCountOfAnInvalidRecord) {
    const struct {
        const char* text;
        uint8_t count;
    } cases[] = {
        {":0000000100", 0x00},  // bad checksum
        {":05000001FF", 0x05},  // length does not match
        {":0a00000000112233445566778899F9", 0x0A},
    };
    for (const auto& c : cases) {
        HexRecord rec = Sentinel();
        EXPECT_FALSE(DecodeRecord(c.text, rec)) << c.text;
        EXPECT_EQ(rec.Count, c.count) << c.text;
        EXPECT_EQ(rec.Address, 0x1234);
        EXPECT_EQ(rec.Type, 0x55);
        EXPECT_EQ(rec.Data[0], 0xAA);
    }
}

TEST(BuildRecord, BuildsCountAddressTypeDataAndChecksum) {
    // For the last case, 02 + FF + FF + 02 + AA + BB = 0x367; 0x100 - 0x67 = 0x99.
    const struct {
        uint8_t type;
        uint16_t address;
        const char* data;
        const char* expected;
    } cases[] = {
        {0x18, 0x0000, "", ":00000018E8"},
        {0x14, 0x0000, "", ":00000014EC"},
        {0x31, 0x0000, "", ":00000031CF"},
        {0x1F, 0x0005, "01", ":0100051F01DA"},
        {0x00, 0xC000, "01020304", ":04C000000102030432"},
        {0x02, 0xFFFF, "AABB", ":02FFFF02AABB99"},  // type 0x02 lands after the address
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildRecord(c.type, c.address, c.data), c.expected) << c.expected;
}

TEST(BuildRecord, TakesTheDataTextAsGivenAndRoundsTheCountDown) {
    // Three digits give a count of 3 / 2 = 1, but all three go in, so the record does not
    // validate; "ab" stays lower case.
    const std::string odd = BuildRecord(0x00, 0, "012");
    EXPECT_EQ(odd.substr(0, 12), ":01000000012");
    EXPECT_FALSE(IsValidRecord(odd));
    EXPECT_EQ(BuildRecord(0x00, 0, "ab").substr(0, 11), ":01000000ab");
}

TEST(BuildRecord, RoundTripsThroughDecodeRecord) {
    // 255 is the largest count a record holds; bytes i * 37 + 11 wrap to 8 bits.
    for (size_t count : {1u, 2u, 16u, 255u}) {
        std::string data;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = static_cast<uint8_t>(i * 37 + 11);
            data += BytesToHex(&byte, 1);
        }
        const std::string text = BuildRecord(0x1D, 0xBEEF, data);
        HexRecord rec;
        ASSERT_TRUE(DecodeRecord(text, rec)) << text;
        EXPECT_EQ(rec.Count, count);
        EXPECT_EQ(rec.Address, 0xBEEF);
        EXPECT_EQ(rec.Type, 0x1D);
        EXPECT_EQ(RecordDataToHex(rec), data);
        EXPECT_EQ(BuildRecord(rec.Type, rec.Address, RecordDataToHex(rec)), text);
    }
}

// --- whole images -------------------------------------------------------------------------

TEST(ImageChecksum, CountsUncoveredWindowBytesAsFF) {
    // An image with only the end record covers nothing, so each byte counts as 0xFF, and length 0
    // sums to 0.
    for (uint32_t length : {0u, 1u, 0x7500u, kWindow})
        EXPECT_EQ(ImageChecksum({":00000001FF"}, kWindow, kBase, length), BlankSum(length))
            << length;
}

TEST(ImageChecksum, PlacesDataThroughLinearAndSegmentAddressing) {
    // Segment addresses reach only 20 bits, so that case uses a window of its own.
    const std::vector<std::string> linear = {
        BuildRecord(kRecExtLinear, 0, "4000"),
        BuildRecord(kRecData, 0x0000, "01020304"),
        BuildRecord(kRecData, 0x0010, "00"),
        ":00000001FF",
    };
    const uint32_t length = 0x7500;
    // Five data bytes take the place of five 0xFF fill bytes.
    const uint16_t expected = static_cast<uint16_t>(BlankSum(length - 5) + 1 + 2 + 3 + 4 + 0);
    EXPECT_EQ(ImageChecksum(linear, kWindow, kBase, length), expected);

    const std::vector<std::string> segment = {
        BuildRecord(kRecExtSegment, 0, "4000"),  // 0x40000
        BuildRecord(kRecData, 0x0000, "01020304"),
        BuildRecord(kRecData, 0x0010, "00"),
        ":00000001FF",
    };
    EXPECT_EQ(ImageChecksum(segment, kWindow, 0x40000, length), expected);
}

TEST(ImageChecksum, LaterRecordsReplaceTheExtendedAddress) {
    const std::vector<std::string> lines = {
        BuildRecord(kRecExtLinear, 0, "1234"),
        BuildRecord(kRecExtLinear, 0, "4000"),
        BuildRecord(kRecData, 0x7FFF, "00"),  // last byte of the window
        BuildRecord(kRecData, 0x0000, "00"),
    };
    // The first extended address is dropped; the two 00 bytes land at the window's last and first
    // addresses, removing two 0xFF.
    EXPECT_EQ(ImageChecksum(lines, kWindow, kBase, kWindow), BlankSum(kWindow - 2));
}

TEST(ImageChecksum, IgnoresEverythingAfterTheEndRecord) {
    // Lines after the end record are not read, so they cannot fail the image.
    const std::vector<std::string> lines = {":00000001FF", "garbage", ":00000003FD"};
    EXPECT_EQ(ImageChecksum(lines, kWindow, kBase, 100), BlankSum(100));
}

TEST(ImageChecksum, IsZeroForAnInvalidImage) {
    const std::string toWindow = BuildRecord(kRecExtLinear, 0, "4000");
    // Each case returns 0 rather than a partial sum.
    const struct {
        const char* why;
        std::vector<std::string> lines;
    } cases[] = {
        {"start segment address record", {":00000003FD", ":00000001FF"}},
        {"start linear address record", {":00000005FB", ":00000001FF"}},
        {"line that does not decode", {toWindow, ":0000000100", ":00000001FF"}},
        {"empty line", {toWindow, "", ":00000001FF"}},
        {"extended address without its bytes", {toWindow, ":00000004FC", ":00000001FF"}},
        {"data below the window",
         {BuildRecord(kRecExtLinear, 0, "3FFF"), BuildRecord(kRecData, 0xFFFF, "00"),
          ":00000001FF"}},
        {"data beyond the window", {toWindow, BuildRecord(kRecData, 0x8000, "00"), ":00000001FF"}},
        {"data running off the window's end",
         {toWindow, BuildRecord(kRecData, 0x7FFF, "0000"), ":00000001FF"}},
        {"data with no extended address", {BuildRecord(kRecData, 0, "00"), ":00000001FF"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageChecksum(c.lines, kWindow, kBase, 16), 0) << c.why;
}

TEST(ImageChecksum, IsZeroWhenTheLengthExceedsTheWindow) {
    // One byte more than the window holds.
    EXPECT_EQ(ImageChecksum({":00000001FF"}, kWindow, kBase, kWindow + 1), 0);
}

TEST(ImageChecksum, DoesNotWrapAroundTheTopOfTheAddressSpace) {
    // FFFF << 16 plus 0x8000, so the window ends at 0xFFFFFFFF; one byte at FFFF fits, while two
    // would pass 2^32.
    const uint32_t topBase = 0xFFFF8000;
    const std::string top = BuildRecord(kRecExtLinear, 0, "FFFF");
    EXPECT_EQ(ImageChecksum({top, BuildRecord(kRecData, 0xFFFF, "00")}, kWindow, topBase, kWindow),
              BlankSum(kWindow - 1));
    EXPECT_EQ(
        ImageChecksum({top, BuildRecord(kRecData, 0xFFFF, "0000")}, kWindow, topBase, kWindow), 0);
}

// --- device IDs ---------------------------------------------------------------------------

TEST(OneWireCrc8, MatchesTheStandardCheckValue) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xA1 is the standard check value of the 1-Wire CRC-8 over "123456789".
    EXPECT_EQ(OneWireCrc8(text, sizeof text), 0xA1);
    const uint8_t rom[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    // The seven ID bytes whose CRC forms the eighth byte of the ID in the next test.
    EXPECT_EQ(OneWireCrc8(rom, sizeof rom), 0xA2);
    EXPECT_EQ(OneWireCrc8(rom, 0), 0x00);
}

TEST(IsValidDeviceID, AcceptsSixteenDigitsEndingInTheCrcOfTheFirstSeven) {
    // Blanks anywhere are ignored and either case is accepted.
    const char* cases[] = {
        "021CB801000000A2",
        "021cb801000000a2",
        "02 1C B8 01 00 00 00 A2",
        " 021CB801\t000000A2\r\n",
    };
    for (const char* c : cases)
        EXPECT_TRUE(IsValidDeviceID(c)) << c;
}

TEST(IsValidDeviceID, RejectsWrongLengthsBlankIdsBadCrcsAndNonDigits) {
    const char* cases[] = {
        "021CB801000000A3",  // wrong CRC
        "0000000000000000",  // blank ID, although its CRC is 0
        "0000 0000 0000 0000",
        "021CB801000000A",    // 15 characters
        "021CB801000000A20",  // 17 characters
        "",
        "GG00000000000000",  // non-digits would otherwise read as a zero ID with CRC 0
        "021CB801000000-2",
    };
    for (const char* c : cases)
        EXPECT_FALSE(IsValidDeviceID(c)) << c;
}

TEST(MaskHex, KeepsOnlyTheBitsTheMaskSelects) {
    // Digit by digit AND: the fifth digit 1 under 0 becomes 0.
    EXPECT_EQ(MaskHex("DDB0120A", "FFFF0FFF"), "DDB0020A");
    EXPECT_EQ(MaskHex("ABCD", "0000"), "0000");
    // Texts of different lengths come back unmasked.
    EXPECT_EQ(MaskHex("ABC", "FF"), "ABC");  // lengths differ: unchanged
}
