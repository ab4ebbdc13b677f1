/*
 * Tests the file format of TCryptedStringList. The file holds the lines, each ending in CR LF,
 * then a line with the decimal checksum. Every byte is XORed with a key that starts at the given
 * key and grows by one per byte, wrapping at 256. The checksum is the sum of the line bytes,
 * without their line ends, kept in 32 bits. LoadFromFile deciphers, splits at runs of line ends,
 * takes the last line as the checksum, and throws ECryptedFileError on a mismatch or failed open
 * and EConvertError on a checksum line that is not a non-negative integer; SaveToFile refuses
 * lines it could not read back and sums that overflow.
 */
#include "script/CryptedStringList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Convert.h"
#include "platform/FileNames.h"

namespace {

using Lines = std::vector<std::string>;

// The file bytes for plain content: each byte XOR a key that starts at key and grows per byte.
std::string Encipher(const std::string& plain, uint8_t key = kListKey) {
    // The key is a uint8_t taken by value, so key++ wraps from 255 to 0, as the file's running key
    // does over long files.
    std::string out = plain;
    for (char& c : out)
        c = static_cast<char>(static_cast<uint8_t>(c) ^ key++);
    return out;
}

class CryptedStringListTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string file = dir / "Dev.lst";

    // Writes already enciphered bytes directly, so tests can feed contents that the saver never
    // produces, such as bare CR or LF line ends or bad checksum lines.
    TCryptedStringList LoadPlain(const std::string& plain) {
        WriteTextFile(file, Encipher(plain));
        TCryptedStringList list;
        list.LoadFromFile(file, kListKey);
        return list;
    }
};

TEST_F(CryptedStringListTest, SaveWritesLinesAndChecksumEncipheredWithRunningKey) {
    TCryptedStringList list;
    list.Lines = {"AB", "C"};
    list.SaveToFile(file, kListKey);

    // 198 is 'A' + 'B' + 'C' = 65 + 66 + 67: line ends add nothing to the sum, and the checksum
    // line is enciphered like the rest of the file.
    const std::string expected = {'A', 'B', '\r', '\n', 'C', '\r', '\n', '1', '9', '8', '\r', '\n'};
    const std::string bytes = ReadTextFile(file);
    ASSERT_EQ(bytes.size(), expected.size());
    // Byte i must be plain byte i XOR (kListKey + i) in 8 bits, so the key runs on across line
    // ends and into the checksum line.
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(static_cast<uint8_t>(bytes[i]),
                  static_cast<uint8_t>(expected[i]) ^ static_cast<uint8_t>(kListKey + i))
            << "byte " << i;
    EXPECT_EQ(list.Checksum, 198u);
    EXPECT_EQ(list.Lines, (Lines{"AB", "C"})) << "saving must not change the list";

    TCryptedStringList loaded;
    loaded.LoadFromFile(file, kListKey);
    EXPECT_EQ(loaded.Lines, (Lines{"AB", "C"}));
    EXPECT_EQ(loaded.Checksum, 198u);
}

TEST_F(CryptedStringListTest, SavingTwiceWritesTheSameFile) {
    TCryptedStringList list;
    list.Lines = {"12,x,Twelve", "[Group]"};
    list.SaveToFile(file, kListKey);
    const std::string first = ReadTextFile(file);
    // The running key restarts at the given key on each save, so the output depends only on the
    // lines and the key.
    list.SaveToFile(file, kListKey);
    EXPECT_EQ(ReadTextFile(file), first);
}

TEST_F(CryptedStringListTest, RunningKeyWrapsAroundAndCarriesAcrossReadBlocks) {
    // Well over 2048 bytes, with every byte value except the line ends.
    TCryptedStringList list;
    for (int i = 0; i < 100; ++i) {
        std::string line;
        for (int j = 0; j < 50; ++j) {
            const char c = static_cast<char>((i * 50 + j) % 256);
            // CR and LF would split the line on load, so those two values become x and every other
            // byte value appears somewhere.
            line += (c == '\r' || c == '\n') ? 'x' : c;
        }
        list.Lines.push_back(line);
    }
    list.SaveToFile(file, kListKey);
    // More than twice 2048 bytes, so the loader's key state must carry over each block boundary
    // and the key wraps many times.
    ASSERT_GT(ReadTextFile(file).size(), 5000u);

    TCryptedStringList loaded;
    loaded.LoadFromFile(file, kListKey);
    EXPECT_EQ(loaded.Lines, list.Lines);
    EXPECT_EQ(loaded.Checksum, list.Checksum);
}

TEST_F(CryptedStringListTest, AnyKeyRoundTripsButAnotherKeyIsRefused) {
    // 0 and 0xFF cover both ends of the key range, and for 0xFF the wrong key, key + 1, wraps to
    // 0.
    for (const uint8_t key : {uint8_t{0}, uint8_t{0x9D}, uint8_t{0xFF}}) {
        TCryptedStringList list;
        list.Lines = {"AB", "C"};
        list.SaveToFile(file, key);
        TCryptedStringList same;
        same.LoadFromFile(file, key);
        EXPECT_EQ(same.Lines, list.Lines) << "key " << int(key);

        TCryptedStringList other;
        // Another key deciphers to other bytes, so either the sum or the checksum line fails;
        // either exception type is accepted.
        EXPECT_ANY_THROW(other.LoadFromFile(file, static_cast<uint8_t>(key + 1)))
            << "key " << int(key);
    }
}

TEST_F(CryptedStringListTest, OneChangedByteMakesTheFileCorrupt) {
    TCryptedStringList list;
    list.Lines = {"12,abc,Model twelve", "13,def,Model thirteen"};
    list.SaveToFile(file, kListKey);
    const std::string good = ReadTextFile(file);
    // Every byte of the content lines, changed to another byte that is not a line end.
    const size_t contentSize = good.size() - std::to_string(list.Checksum).size() - 2;
    for (size_t i = 0; i < contentSize; ++i) {
        // Positions whose plain byte is a line end are skipped, since changing those would move a
        // line split instead of a line's text.
        const uint8_t plain = static_cast<uint8_t>(good[i]) ^ static_cast<uint8_t>(kListKey + i);
        if (plain == '\r' || plain == '\n')
            continue;
        std::string bad = good;
        // XOR 0x01 on the cipher byte flips the same bit of the plain byte, so the sum moves by
        // exactly one.
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        WriteTextFile(file, bad);
        TCryptedStringList loaded;
        try {
            loaded.LoadFromFile(file, kListKey);
            ADD_FAILURE() << "byte " << i << " changed, but the file loaded";
        } catch (const ECryptedFileError& e) {
            EXPECT_EQ(std::string(e.what()), "File '" + file + "' is corrupt");
        }
    }
}

TEST_F(CryptedStringListTest, MismatchKeepsTheDecodedLinesWithoutTheChecksumLine) {
    // 199 is one more than the line sum of 198, a plain mismatch.
    WriteTextFile(file, Encipher("AB\r\nC\r\n199\r\n"));
    TCryptedStringList list;
    EXPECT_THROW(list.LoadFromFile(file, kListKey), ECryptedFileError);
    // After the throw the lines stay loaded, with only the checksum line dropped.
    EXPECT_EQ(list.Lines, (Lines{"AB", "C"}));
}

TEST_F(CryptedStringListTest, SplitsLinesAtRunsOfLineEnds) {
    struct Case {
        const char* plain;
        Lines lines;
    };
    const Case cases[] = {
        // Empty lines inside vanish and mixed runs end one line.
        {"AB\r\n\r\n\r\nC\n\r\r198\r\n", {"AB", "C"}},
        {"AB\nC\n198\n", {"AB", "C"}},
        {"AB\rC\r198\r", {"AB", "C"}},
        // Leading line ends give exactly one empty first line.
        {"\r\n\r\n\nAB\r\nC\r\n198\r\n", {"", "AB", "C"}},
        // Text after the last line end is not a line.
        {"AB\r\nC\r\n198\r\nD", {"AB", "C"}},
        // Blanks around the checksum are tolerated.
        {"AB\r\nC\r\n 198 \r\n", {"AB", "C"}},
        // Only a checksum line: an empty list.
        {"0\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.plain)));
        const TCryptedStringList list = LoadPlain(c.plain);
        EXPECT_EQ(list.Lines, c.lines);
        // For the lone "0" case the list is empty, so 198u * false gives the expected checksum 0.
        EXPECT_EQ(list.Checksum, 198u * !c.lines.empty());
    }
}

TEST_F(CryptedStringListTest, EmptyFileLoadsAsEmptyListWithoutCheck) {
    TCryptedStringList list;
    list.Lines = {"stale"};
    // An empty file is the one content that needs no checksum line, and loading it still clears
    // the stale line.
    WriteTextFile(file, "");
    list.LoadFromFile(file, kListKey);
    EXPECT_TRUE(list.Lines.empty());
}

TEST_F(CryptedStringListTest, BytesWithoutAnyLineEndAreCorruptNotAnEmptyList) {
    // Without any line end there is no complete line, so even a valid checksum number alone is
    // refused.
    for (const char* plain : {"198", "12,abc,Model"}) {
        SCOPED_TRACE(plain);
        try {
            LoadPlain(plain);
            ADD_FAILURE() << "loaded";
        } catch (const ECryptedFileError& e) {
            EXPECT_EQ(std::string(e.what()), "File '" + file + "' is corrupt");
        }
    }
}

TEST_F(CryptedStringListTest, ChecksumLineMustBeANonNegativeInteger) {
    // The bad text is quoted in the EConvertError message; with no checksum line at all, the last
    // content line C is parsed as the checksum instead.
    for (const char* last : {"abc", "-198", "19 8", "1.98", ""}) {
        // "" here means the file's last line is "C": no checksum line at all.
        const std::string plain = std::string("AB\r\nC\r\n") + last + (*last ? "\r\n" : "");
        SCOPED_TRACE(plain);
        try {
            LoadPlain(plain);
            ADD_FAILURE() << "loaded";
        } catch (const EConvertError& e) {
            const std::string expected = *last ? last : "C";
            EXPECT_EQ(std::string(e.what()), "'" + expected + "' is not a valid integer value");
        }
    }
}

TEST_F(CryptedStringListTest, ChecksumBeyond32BitsNeverMatches) {
    // 198 + 2^32 would equal the sum in 32-bit arithmetic.
    EXPECT_THROW(LoadPlain("AB\r\nC\r\n4294967494\r\n"), ECryptedFileError);
    EXPECT_THROW(LoadPlain("AB\r\nC\r\n99999999999999999999999\r\n"), EConvertError);
}

TEST_F(CryptedStringListTest, TruncatedFileIsRefused) {
    TCryptedStringList list;
    list.Lines = {"12,abc,Model twelve", "14,def,Model fourteen"};
    list.SaveToFile(file, kListKey);
    const std::string whole = ReadTextFile(file);
    // Every cut inside the content or the checksum line, including one that loses only the
    // checksum line's line end.
    for (size_t size = 1; size + 1 < whole.size(); ++size) {
        SCOPED_TRACE(size);
        WriteTextFile(file, whole.substr(0, size));
        TCryptedStringList loaded;
        EXPECT_ANY_THROW(loaded.LoadFromFile(file, kListKey));
    }
}

TEST_F(CryptedStringListTest, MissingFileThrowsWithTheSystemReason) {
    TCryptedStringList list;
    try {
        list.LoadFromFile(dir / "none.lst", kListKey);
        FAIL() << "loaded";
    } catch (const ECryptedFileError& e) {
        EXPECT_NE(std::string(e.what()).find("none.lst"), std::string::npos) << e.what();
        // The message names the file and carries the system's text for the failed open.
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

TEST_F(CryptedStringListTest, FileNameIsResolvedWithoutRegardToCaseAndSeparator) {
    TCryptedStringList list;
    list.Lines = {"AB"};
    std::filesystem::create_directories(dir / "Lists");
    list.SaveToFile(dir / "Lists/Dev.lst", kListKey);
    TCryptedStringList loaded;
    // An upper-case folder name, a backslash separator and a file name in another case still find
    // Lists/Dev.lst.
    loaded.LoadFromFile(dir.path() + "/LISTS\\dev.LST", kListKey);
    EXPECT_EQ(loaded.Lines, list.Lines);
}

TEST_F(CryptedStringListTest, SaveRefusesLinesThatCouldNotLoadAgain) {
    TCryptedStringList list;
    list.Lines = {"A\rB"};
    // A CR inside a line would split it on load, so the save throws before any file is created.
    EXPECT_THROW(list.SaveToFile(file, kListKey), ECryptedFileError);
    EXPECT_FALSE(FileExists(file));
}

TEST_F(CryptedStringListTest, ChecksumOverflowIsAnError) {
    TCryptedStringList list;
    // 0xFFFFFFFF / 255 = 16843009 characters of 0xFF reach exactly 2^32 - 1.
    list.Lines = {std::string(16843009, '\xFF')};
    EXPECT_EQ(list.ComputeChecksum(), 0xFFFFFFFFu);
    list.Lines.push_back("\x01");
    // One more byte would carry past 32 bits, so both computing the checksum and saving throw
    // rather than wrap.
    EXPECT_THROW(list.ComputeChecksum(), ECryptedFileError);
    EXPECT_THROW(list.SaveToFile(file, kListKey), ECryptedFileError);
}

}  // namespace
