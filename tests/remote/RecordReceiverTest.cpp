/*
 * Tests the record channel between processes. BuildRemoteRecord and BuildTextRecords format lines
 * of the form ":count address type data checksum" followed by CR LF. FindRecordLine locates one
 * such line in text. TRecordReceiver gathers datagram text, takes at most one valid record per
 * Receive call, and holds the rest in Text() for later calls. Bad records and text around a record
 * are dropped, and what is held stays bounded by kMaxHeld.
 */
#include "remote/RecordReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

struct Taken {
    bool ok = false;
    HexRecord record;
};

Taken Receive(TRecordReceiver& receiver, const std::string& message) {
    Taken t;
    t.ok = receiver.Receive(message, t.record);
    return t;
}

// The same record with its count digits in lower case ("0A" becomes "0a"); its checksum
// still holds.
std::string LowerCount(std::string line) {
    // Indexes 1 and 2 are the two count digits right after the colon. Changing their case leaves
    // the count's value, and so the checksum, unchanged.
    for (size_t i = 1; i <= 2; ++i)
        line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    return line;
}

std::string DataOf(const HexRecord& record) {
    // Count is the number of data bytes, so this returns exactly the payload, NUL bytes included.
    return std::string(reinterpret_cast<const char*>(record.Data), record.Count);
}

}  // namespace

TEST(RemoteRecordTest, BuildsTheChannelsRecordLines) {
    EXPECT_EQ(BuildRemoteRecord(kRemoteEndOfRun, 0), ":00000003FD\r\n");
    // The checksum is the two's complement of the byte sum: 01+00+01+00+32 is 0x34, and 0x100 -
    // 0x34 gives CC.
    EXPECT_EQ(BuildRemoteRecord(kRemoteProgress, 1, "\x32"), ":0100010032CC\r\n");
    EXPECT_EQ(BuildRemoteRecord(kRemoteText, 0, "OK"), ":020000014F4B63\r\n");
    EXPECT_EQ(BuildRemoteRecord(kRemoteStart, 0), ":00000004FC\r\n");
    EXPECT_EQ(BuildRemoteRecord(kRemoteQuit, 0), ":00000006FA\r\n");
}

TEST(RemoteRecordTest, TextsLongerThanOneRecordAreSplitInOrderAndMarkedAsContinued) {
    std::string bytes;
    for (int i = 0; i < 600; ++i)
        bytes += static_cast<char>(i % 256);  // every byte value, NUL and CR included
    for (size_t length :
         {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{510}, size_t{600}}) {
        SCOPED_TRACE(length);
        const std::string text = bytes.substr(0, length);
        const std::vector<std::string> lines = BuildTextRecords(text);
        // A record carries at most 255 text bytes, so a text of n bytes takes (n + 254) / 255
        // records. For example, 256 takes 2 and 600 takes 3. An empty text still takes one record.
        EXPECT_EQ(lines.size(), length == 0 ? 1 : (length + 254) / 255);
        TRecordReceiver receiver;
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            const Taken t = Receive(receiver, lines[i]);
            ASSERT_TRUE(t.ok);
            EXPECT_EQ(t.record.Type, kRemoteText);
            // Every record but the last has the address kTextContinued, and the last one has 0,
            // which lets the receiver know where the text ends.
            EXPECT_EQ(t.record.Address, i + 1 < lines.size() ? kTextContinued : 0);
            joined += DataOf(t.record);
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(RecordReceiverTest, FindsTheFirstLineOfPairedDigitsEndedByCarriageReturn) {
    struct Case {
        std::string text;
        bool found;
        size_t begin, end;
    } cases[] = {
        {":00000004FC\r", true, 0, 11},
        {"xx:00000004fc\r\n", true, 2, 13},           // either case
        {":0000004FC\r:00000004FC\r", true, 11, 22},  // odd count of digits: not a line
        {"::00000004FC\r", true, 1, 12},
        {": 00000004FC\r", false, 0, 0},
        {":\r", false, 0, 0},
        {":00000004FC", false, 0, 0},  // no CR yet
        {":0000000G04FC\r", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TRecordMatch match;
        EXPECT_EQ(FindRecordLine(c.text, match), c.found);
        if (c.found) {
            EXPECT_EQ(match.Begin, c.begin);
            EXPECT_EQ(match.End, c.end);
        }
    }
}

TEST(RecordReceiverTest, BadRecordsDoNothingAndAreRemovedFromTheText) {
    const std::string start = BuildRemoteRecord(kRemoteStart, 0);
    struct Case {
        const char* what;
        std::string message;
    } cases[] = {
        {"lower-case count digits", LowerCount(BuildRemoteRecord(kRemoteText, 0, "OKOKOKOKOK"))},
        {"wrong checksum", ":00000004FD\r\n"},
        {"type 7", BuildRemoteRecord(7, 0)},
        {"type 0x80", BuildRemoteRecord(0x80, 0)},
        {"count that does not match the length", ":0200000441\r\n"},
        {"garbage", "\x01\xff garbage : :: :zz\r\n\r\n"},
        {"empty datagram", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRecordReceiver receiver;
        // FindRecordLine accepts either case, yet Receive refuses this record. Each bad record
        // leaves nothing held, and the next good one is still taken.
        EXPECT_FALSE(Receive(receiver, c.message).ok);
        EXPECT_EQ(receiver.Text(), "");
        // The channel goes on working.
        const Taken next = Receive(receiver, start);
        EXPECT_TRUE(next.ok);
        EXPECT_EQ(next.record.Type, kRemoteStart);
    }
}

TEST(RecordReceiverTest, RecordSplitOverTwoMessagesIsTakenWhenItsSecondPartArrives) {
    const std::string line = BuildRemoteRecord(kRemoteText, 0, "OK");
    // Up to the CR, the first part lacks the record's end; cut before the LF, it is whole.
    for (size_t cut = 1; cut < line.size(); ++cut) {
        SCOPED_TRACE(cut);
        const bool wholeFirst = cut == line.size() - 1;
        TRecordReceiver receiver;
        const Taken first = Receive(receiver, line.substr(0, cut));
        const Taken second = Receive(receiver, line.substr(cut));
        EXPECT_EQ(first.ok, wholeFirst);
        EXPECT_EQ(second.ok, !wholeFirst);
        EXPECT_EQ(DataOf((wholeFirst ? first : second).record), "OK");
        EXPECT_EQ(receiver.Text(), "");
    }
}

TEST(RecordReceiverTest, TwoRecordsInOneMessageAreTakenOnePerMessage) {
    TRecordReceiver receiver;
    const Taken first =
        Receive(receiver, BuildRemoteRecord(kRemoteStart, 0) + BuildRemoteRecord(kRemoteQuit, 0));
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.record.Type, kRemoteStart);
    // Only the first record is taken. The second stays held, and an empty Receive takes it.
    EXPECT_EQ(receiver.Text(), BuildRemoteRecord(kRemoteQuit, 0));
    const Taken second = Receive(receiver, "");
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.record.Type, kRemoteQuit);
    EXPECT_FALSE(Receive(receiver, "").ok);
}

TEST(RecordReceiverTest, RecordsEndedByCarriageReturnAloneKeepTheNextRecordWhole) {
    // Only a line feed goes with a record: the character after its CR may already be the
    // colon of the next record.
    TRecordReceiver receiver;
    EXPECT_TRUE(Receive(receiver, ":00000004FC\r:00000006FA\r").ok);
    const Taken second = Receive(receiver, "");
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.record.Type, kRemoteQuit);
}

TEST(RecordReceiverTest, TextBeforeARecordIsDroppedWithIt) {
    TRecordReceiver receiver;
    // Noise before the record, including a stray ":12", goes with it, and a tail containing no
    // colon is not held.
    const Taken t = Receive(receiver, "noise :12 more noise" + BuildRemoteRecord(kRemoteQuit, 0) +
                                          "tail without a colon");
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.record.Type, kRemoteQuit);
    EXPECT_EQ(receiver.Text(), "");
}

TEST(RecordReceiverTest, LargeDatagramsLeaveNothingThatCanNeverHoldARecord) {
    const std::string quit = BuildRemoteRecord(kRemoteQuit, 0);
    struct Case {
        const char* what;
        std::string message;
        bool taken;
        std::string held;
    } cases[] = {
        {"64 KiB of noise", std::string(65536, 'x'), false, ""},
        {"64 KiB of colons", std::string(65536, ':'), false, ":"},
        {"a digit run too long for any record", ":" + std::string(65535, 'A'), false, ""},
        {"noise, then a record at the very end", std::string(65536 - quit.size(), 'x') + quit, true,
         ""},
        {"noise, then the start of a record", std::string(65530, 'x') + ":0000", false, ":0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRecordReceiver receiver;
        EXPECT_EQ(Receive(receiver, c.message).ok, c.taken);
        EXPECT_EQ(receiver.Text(), c.held);
    }
}

TEST(RecordReceiverTest, RecordsPackedBeyondTheLimitKeepOnlyTheNewest) {
    std::string message;
    for (int i = 0; i < 8000; ++i)
        message +=
            BuildRemoteRecord(kRemoteProgress, 0, std::string(1, static_cast<char>(i % 100)));
    // Each progress record is 15 characters, so 8000 of them exceed kMaxHeld.
    ASSERT_GT(message.size(), TRecordReceiver::kMaxHeld);
    TRecordReceiver receiver;
    EXPECT_TRUE(Receive(receiver, message).ok);
    // The oldest records are dropped to respect the limit, and the newest survive. The last one
    // taken carries 7999 % 100, which is 99.
    EXPECT_LE(receiver.Text().size(), TRecordReceiver::kMaxHeld);
    // What is held is taken record by record, down to the last one sent.
    Taken last;
    for (Taken t = Receive(receiver, ""); t.ok; t = Receive(receiver, ""))
        last = t;
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.record.Data[0], 7999 % 100);
    EXPECT_EQ(receiver.Text(), "");
}

TEST(RecordReceiverTest, FloodOfTenThousandRecordsIsTakenWholeWithNothingHeld) {
    TRecordReceiver receiver;
    size_t maxHeld = 0;
    for (int i = 0; i < 10000; ++i) {
        const std::string line =
            BuildRemoteRecord(kRemoteProgress, i % 2, std::string(1, static_cast<char>(i % 101)));
        const Taken t = Receive(receiver, line);
        ASSERT_TRUE(t.ok);
        ASSERT_EQ(t.record.Address, i % 2);
        ASSERT_EQ(t.record.Data[0], i % 101);
        maxHeld = std::max(maxHeld, receiver.Text().size());
    }
    // With one whole record per datagram, each Receive takes it and holds nothing afterward.
    EXPECT_EQ(maxHeld, 0u);
}
