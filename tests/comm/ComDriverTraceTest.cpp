/*
 * Tests the trace helpers: byte scrambling with a running key, the block and source markers that
 * TComDriverTrace writes, batching by kFlushBytes with Flush and the final write-out, file names,
 * deletion of traces by their date, rendering as escaped text, and an external tool. A trace
 * object is scoped in braces wherever a test needs its rest written out before the file is read.
 */
#include "comm/ComDriverTrace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "TestSupport.h"

namespace {

// Fixes the time at 14:05:09 so that names built from the result can be checked. The other fields
// stay zero.
std::tm Day(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(TraceScrambling, KeyRunsOnAcrossWritesSoThatPiecesDecodeAsOneStream) {
    std::string a = "hello ", b = std::string("w\0rld\xff", 6);
    // The key is passed by reference and advances, so the second call continues where the first
    // stopped and a + b decodes as one stream.
    uint8_t key = kTraceKeyStart;
    ScrambleTraceBytes(a, key);
    ScrambleTraceBytes(b, key);
    EXPECT_NE(a, "hello ");
    EXPECT_EQ(UnscrambleTrace(a + b), std::string("hello w\0rld\xff", 12));

    // 300 equal bytes: the key wraps from 255 to 0 and the stream still decodes.
    std::string long_(300, 'x');
    std::string scrambled = long_;
    key = kTraceKeyStart;
    ScrambleTraceBytes(scrambled, key);
    // After 256 bytes the key is back at kTraceKeyStart, so byte 256 is scrambled with the
    // starting key again.
    EXPECT_EQ(static_cast<uint8_t>(scrambled[256]), static_cast<uint8_t>('x' ^ kTraceKeyStart));
    EXPECT_EQ(UnscrambleTrace(scrambled), long_);
}

TEST(TraceFile, WritesSentBlocksBetweenMarkersAndSourceMarkersWhereTheSourceChanges) {
    TempDir dir;
    std::string name;
    {
        TComDriverTrace trace(dir.path());
        name = trace.FileName();
        trace.Sent("AB");
        trace.Received(TTraceSource::RS232, "OK");
        trace.Sent("C");
        trace.Sent("D");  // two sends in a row share one block
        trace.Received(TTraceSource::RS232, "E");
        // "E" has the same source as "OK" and gets no marker. "F" and "G" each change the source
        // and get one. No block markers appear between them, since no send comes in between.
        trace.Received(TTraceSource::UDP, "F");
        trace.Received(TTraceSource::TCP, "G");
        trace.Flush();
        EXPECT_EQ(UnscrambleTrace(ReadTextFile(name)),
                  "\r\n/*AB/*RS232*/*/\r\nOK\r\n/*CD*/\r\nE/*UDP*/F/*TCP*/G");
        EXPECT_TRUE(trace.Error().empty());
    }
    EXPECT_EQ(std::filesystem::path(name).parent_path(), dir.path());
}

TEST(TraceFile, KeepsEveryByteInOrderWhenWrittenOutInBatches) {
    TempDir dir;
    std::string name, expected;
    {
        TComDriverTrace trace(dir.path());
        name = trace.FileName();
        // Small exchanges, then pieces that fill the batch by themselves, with and without
        // flushes in between: the key runs on across every batch.
        for (int i = 0; i < 3000; ++i) {
            const std::string line = ":10" + std::to_string(i) + "\r";
            trace.Sent(line);
            trace.Received(TTraceSource::UDP, ".1\r");
            expected += "\r\n/*" + line + (i == 0 ? "/*UDP*/" : "") + "*/\r\n.1\r";
            if (i % 1000 == 999)
                trace.Flush();
        }
        // A piece larger than kFlushBytes is written out at once, leaving nothing pending.
        const std::string big(TComDriverTrace::kFlushBytes + 7, 'x');
        trace.Received(TTraceSource::UDP, big);
        expected += big;
        EXPECT_FALSE(trace.HasPending()) << "a full batch goes out at once";
        trace.Sent("tail");
        expected += "\r\n/*tail";
        EXPECT_TRUE(trace.HasPending());
        EXPECT_EQ(UnscrambleTrace(ReadTextFile(name)), expected.substr(0, expected.size() - 8))
            << "what was flushed is in the file, the rest is not yet";
    }
    // The end writes out the rest.
    EXPECT_EQ(UnscrambleTrace(ReadTextFile(name)), expected);
}

TEST(TraceFile, NameCarriesDateTimeAndMillisecondsWithDashSeparators) {
    // Month, day and time are padded to two digits. The milliseconds are written as given, without
    // padding.
    EXPECT_EQ(TraceFileName(Day(2026, 3, 7), 87), "temp_2026-03-07_14-05-09_87.dat");
    TempDir dir;
    TComDriverTrace trace(dir.path());
    const std::string name = std::filesystem::path(trace.FileName()).filename().string();
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{name});
    int64_t days = 0;
    ASSERT_GT(name.size(), 16u);
    // "temp_" is 5 characters, so the 10-character date starts at index 5.
    EXPECT_TRUE(ParseTraceDate(name.substr(5, 10), days)) << name;
    EXPECT_EQ(name.compare(name.size() - 4, 4, ".dat"), 0);
}

TEST(TraceFile, CannotBeCreatedInAMissingFolder) {
    TempDir dir;
    // The constructor throws when it cannot create the file.
    EXPECT_THROW(TComDriverTrace trace(dir / "missing"), std::runtime_error);
}

TEST(OldTraces, OnlyTracesDatedMoreThanTheLimitAwayAreDeleted) {
    TempDir dir;
    const std::set<std::string> kept = {
        "temp_2026-12-11_10-00-00_5.dat",    // yesterday
        "temp_2026-12-12_10-00-00_5.dat",    // today
        "temp_2026-12-13_23-59-59_999.dat",  // tomorrow
        "temp_garbage_10-00-00_5.dat",       // date does not parse
        "temp_2026-02-30_10-00-00_5.dat",    // not a valid date
        "temp_2020-01-01.dat",               // not the trace pattern
        "other_2020-01-01_1_1.dat",
        "temp_2020-01-01_1_1.txt",
    };
    const std::set<std::string> deleted = {
        "temp_2026-12-10_10-00-00_5.dat",  // two days before
        "temp_2026-12-14_00-00-00_0.dat",  // two days after
        "temp_2019-05-01_x_y.dat",
    };
    for (const auto& n : kept)
        WriteTextFile(dir / n, "x");
    for (const auto& n : deleted)
        WriteTextFile(dir / n, "x");
    // With a limit of 1 day around 12 December, files dated one day either side stay and those two
    // days away go. The time part is not checked: "x_y" is deleted by its date alone. Files that
    // fail the date or name pattern stay, and the return value counts the 3 deletions.
    EXPECT_EQ(DeleteOldTraces(dir.path(), 1, Day(2026, 12, 12)), 3);
    EXPECT_EQ(FilesIn(dir.path()), kept);
}

TEST(TraceRendering, EscapesControlBytesAndBreaksLinesAtLineEnds) {
    // CR and LF are escaped, and a line break follows each LF and each lone CR. A backslash is
    // doubled, and other bytes appear as \x with two uppercase hex digits.
    EXPECT_EQ(RenderTrace(std::string("ab\r\ncd\r.1\\\x00\xe9", 12)),
              "ab\\r\\n\ncd\\r\n.1\\\\\\x00\\xE9");
}

TEST(TraceTool, PrintsTheDecodedTraceOfAFile) {
    const char* tools = std::getenv("UPDATER_TEST_TOOLS");
    // The tool is run only when the variable names the folder it was built in.
    if (!tools)
        GTEST_SKIP() << "UPDATER_TEST_TOOLS not set";
    TempDir dir;
    std::string name;
    {
        TComDriverTrace trace(dir.path());
        name = trace.FileName();
        trace.Sent("%\r");
        trace.Received(TTraceSource::TCP, std::string("x.1\r\n\x00", 6));
    }
    const std::string tool = std::string(tools) + "/updater-trace/updater-trace";
    const std::string out = dir / "out.txt";
    ASSERT_EQ(std::system((tool + " " + name + " > " + out).c_str()), 0);
    EXPECT_EQ(ReadTextFile(out), "\\r\\n\n/*%\\r\n/*TCP*/*/\\r\\n\nx.1\\r\\n\n\\x00\n");
    ASSERT_EQ(std::system((tool + " --raw " + name + " > " + out).c_str()), 0);
    // --raw prints the decoded bytes unescaped, so the expected length is given to keep the
    // trailing zero byte.
    EXPECT_EQ(ReadTextFile(out), std::string("\r\n/*%\r/*TCP*/*/\r\nx.1\r\n\x00", 23));
    // A file that does not exist makes the tool exit with a nonzero status.
    EXPECT_NE(std::system((tool + " " + (dir / "missing.dat") + " 2>/dev/null").c_str()), 0);
}
