/*
 * Tests TCombuffer, which collects text from its driver and parses records, short replies and
 * progress lines out of it. The fixture builds one with a manual poll timer and logs each progress
 * callback as text such as "max 0 300". Most tests put text in directly with SetText or Append,
 * then check ReceiveRecord's result, LastRecord and the text left behind. The UDP tests open the
 * driver towards a UdpPeer through OpenUdp. One test runs the record exchange on a second thread
 * while the test thread waits.
 */
#include "programming/ComBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DriverFixture.h"
#include "QtTestSupport.h"
#include "SocketPeer.h"
#include "UdpOpen.h"

namespace {

// BuildRecord's record line for a type, address and hex data, without a line end; callers add the
// CR.
std::string Record(uint8_t type, uint16_t address, const std::string& dataHex) {
    return BuildRecord(type, address, dataHex);
}

}  // namespace

class ComBufferTest : public ::testing::Test {
  protected:
    ComBufferTest() {
        TComDriverOptions options;
        options.ManualPollTimer = true;
        buffer = std::make_unique<TCombuffer>(options);
        buffer->OnProgressMax = [this](int index, int value) {
            progress.push_back("max " + std::to_string(index) + " " + std::to_string(value));
            return index;
        };
        buffer->OnProgressPos = [this](int index, int value) {
            progress.push_back("pos " + std::to_string(index) + " " + std::to_string(value));
            return index;
        };
    }

    void OpenUdp(bool raw) {
        localPort = OpenUdpTo(buffer->Driver(), peer, raw);
        // A local port of 0 means the link did not open.
        ASSERT_NE(localPort, 0);
    }

    // InTempDir gives each test its own current folder.
    InTempDir cwd;
    std::unique_ptr<TCombuffer> buffer;
    std::vector<std::string> progress;
    UdpPeer peer;
    uint16_t localPort = 0;
};

TEST_F(ComBufferTest, ShortRepliesBecomeAcknowledgementRecords) {
    struct Case {
        std::string text;
        uint8_t type;
        std::string left;
    } cases[] = {
        {"xx.1\r\n", kRecAck, "\n"},  // the LF stays behind
        {"abc.0\r", kRecNak, ""},
        {":0400001012345678.1\r", kRecAck, ""},  // a record line ending in ".1" is a reply
        {".1\r.0\r", kRecAck, ".0\r"},
    };
    // A line that ends in .1 or .0 before its CR is a reply, even when it also parses as a record.
    // .1 gives an ACK and .0 a NAK, with count and address zero. Only text up to the CR is
    // consumed, so "xx.1\r\n" leaves "\n" and ".1\r.0\r" leaves ".0\r".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        buffer->SetText(c.text);
        buffer->LastRecord = HexRecord{};
        // Count starts at 9 so that the check for 0 proves the reply cleared it.
        buffer->LastRecord.Count = 9;
        EXPECT_TRUE(buffer->ReceiveRecord(false));
        EXPECT_EQ(buffer->LastRecord.Type, c.type);
        EXPECT_EQ(buffer->LastRecord.Count, 0);
        EXPECT_EQ(buffer->LastRecord.Address, 0);
        EXPECT_EQ(buffer->GetText(), c.left);
    }
}

TEST_F(ComBufferTest, LeftoverLineFeedIsIgnoredByTheNextRecord) {
    const std::string rec = Record(0x11, 0x1234, "A1B2");
    buffer->SetText("ok.1\r\n" + rec + "\r");
    // The first call takes "ok.1\r" and leaves the LF; the second call must skip that LF before it
    // reads the record, which has count 2 and bytes A1 and B2.
    ASSERT_TRUE(buffer->ReceiveRecord(false));
    ASSERT_TRUE(buffer->ReceiveRecord(false));
    EXPECT_EQ(buffer->LastRecord.Type, 0x11);
    EXPECT_EQ(buffer->LastRecord.Address, 0x1234);
    ASSERT_EQ(buffer->LastRecord.Count, 2);
    EXPECT_EQ(buffer->LastRecord.Data[0], 0xA1);
    EXPECT_EQ(buffer->LastRecord.Data[1], 0xB2);
    EXPECT_EQ(buffer->GetText(), "");
}

TEST_F(ComBufferTest, LinesThatAreNoRecordAreConsumedAndGiveFalse) {
    std::string bad = Record(0x11, 0, "00");
    // Flips the last hex digit, the checksum, so this line is wrong only in that one point.
    bad.back() = bad.back() == '0' ? '1' : '0';  // wrong checksum
    const struct {
        std::string line;
        const char* why;
    } cases[] = {
        {bad + "\r", "wrong checksum"},
        {"hello\r", "no colon"},
        {"\r", "empty line"},
        {":zz\r", "colon without a record"},
        {std::string("\0\xff:\r", 4), "garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Type 0x77 marks LastRecord; a rejected line must leave it unchanged.
        buffer->LastRecord = HexRecord{};
        buffer->LastRecord.Type = 0x77;
        // The "rest" after each bad line shows that exactly one line, up to its CR, is dropped.
        buffer->SetText(c.line + "rest");
        EXPECT_FALSE(buffer->ReceiveRecord(false));
        EXPECT_EQ(buffer->GetText(), "rest");
        EXPECT_EQ(buffer->LastRecord.Type, 0x77);  // untouched
    }
    // Without a CR nothing is consumed, even when the call may wait.
    buffer->SetText("no line end");
    EXPECT_FALSE(buffer->ReceiveRecord(true));
    EXPECT_EQ(buffer->GetText(), "no line end");
}

TEST_F(ComBufferTest, ProgressRecordsMoveTheTransferBarAndAreNotReturned) {
    // Type 0x24 sets the maximum and 0x25 the position. 012C is 300 and 0096 is 150, and the extra
    // FF is ignored. The junk before the first record is dropped with that record's line.
    buffer->SetText("junk" + Record(0x24, 0, "012C") + "\r" + Record(0x25, 0, "0096FF") + "\r" +
                    Record(0x25, 0, "") + "\r");
    EXPECT_FALSE(buffer->ReceiveRecord(false));
    EXPECT_FALSE(buffer->ReceiveRecord(false));
    EXPECT_FALSE(buffer->ReceiveRecord(false));  // no data bytes: value 0, nothing stale
    EXPECT_EQ(progress, (std::vector<std::string>{"max 0 300", "pos 0 150", "pos 0 0"}));
    EXPECT_EQ(buffer->GetText(), "");
}

TEST_F(ComBufferTest, TwoLinesInOnePieceComeOutInOrder) {
    // Both records arrive in one piece and come out one per call; afterwards the buffer is empty
    // and a call that may not wait gives false.
    buffer->Append(Record(0x11, 1, "") + "\r" + Record(0x13, 2, "") + "\r");
    ASSERT_TRUE(buffer->ReceiveRecord(true));
    EXPECT_EQ(buffer->LastRecord.Address, 1);
    ASSERT_TRUE(buffer->ReceiveRecord(true));
    EXPECT_EQ(buffer->LastRecord.Address, 2);
    EXPECT_FALSE(buffer->ReceiveRecord(false));
}

TEST_F(ComBufferTest, FindAndHasDataWaitOnlyWhenTheAnswerIsNegative) {
    // Find gives a 1-based position, or 0 when the pattern is absent, so "c\r" in "abc\r" is at 3.
    // Only a search that finds nothing and may wait consumes the DataArrived signal.
    TEvent& event = buffer->DataArrived();
    buffer->SetText("abc\r");
    event.Set();
    EXPECT_EQ(buffer->Find("c\r", true), 3);
    EXPECT_TRUE(buffer->HasData(true));
    EXPECT_TRUE(event.IsSet());  // a present pattern does not touch the event

    EXPECT_EQ(buffer->Find("zz", false), 0);
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(buffer->Find("zz", true), 0);  // waited, and took the signal
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(buffer->Find("zz", true), 0);  // nothing arrives: at most a millisecond

    // After Clear, HasData(true) finds nothing, so like Find it waits and takes the set signal.
    buffer->Clear();
    event.Set();
    EXPECT_FALSE(buffer->HasData(true));
    EXPECT_FALSE(event.IsSet());
}

TEST_F(ComBufferTest, CopyAndDeleteUseOneBasedPositionsAndClipAtTheEnds) {
    buffer->SetText("abcdef");
    // In Copy, position 0 acts as 1 and a length past the end is cut. A start past the end or a
    // negative length gives nothing, so Copy(5, 10) on six letters gives "ef".
    EXPECT_EQ(buffer->Copy(2, 3), "bcd");
    EXPECT_EQ(buffer->Copy(0, 2), "ab");
    EXPECT_EQ(buffer->Copy(5, 10), "ef");
    EXPECT_EQ(buffer->Copy(7, 1), "");
    EXPECT_EQ(buffer->Copy(2, -1), "");
    // Unlike Copy, Delete does nothing with position 0 or a start past the end. Delete(5, 10) then
    // cuts "ef" and Delete(1, 1) cuts "a", which leaves "bcd".
    buffer->Delete(0, 2);
    buffer->Delete(7, 1);
    EXPECT_EQ(buffer->GetText(), "abcdef");
    buffer->Delete(5, 10);
    buffer->Delete(1, 1);
    EXPECT_EQ(buffer->GetText(), "bcd");
}

TEST_F(ComBufferTest, DriverDataIsAppendedAndSignalled) {
    // With raw true, driver data goes to the buffer and SendLine adds a CR to the line.
    OpenUdp(true);
    buffer->SetText("old");
    buffer->SendLine("ID");
    EXPECT_EQ(peer.Receive(), "ID\r");
    peer.SendTo(localPort, "new.1\r\n");
    ASSERT_TRUE(WaitUntil([&] { return buffer->DataArrived().IsSet(); }));
    // Arrived text is appended to what was already there and taken out of the driver, so RxText is
    // empty.
    EXPECT_EQ(buffer->GetText(), "oldnew.1\r\n");
    EXPECT_EQ(buffer->Driver().RxText(), "");
}

TEST_F(ComBufferTest, ReportModeSendsNothingAndDeliversNothing) {
    // With raw false, SendLine sends nothing, so the sentinel is the first datagram the peer gets.
    // A DEV line then sets value 0 and does not reach the buffer.
    OpenUdp(false);
    buffer->SendLine("lost");
    buffer->Driver().Send("sentinel");
    EXPECT_EQ(peer.Receive(), "sentinel");
    peer.SendTo(localPort, "DEV5\r\n");
    ASSERT_TRUE(WaitUntil([&] { return buffer->Driver().GetValue(0) == 5; }));
    EXPECT_EQ(buffer->GetText(), "");
}

TEST_F(ComBufferTest, ConstructionSuspendsThePresencePoll) {
    EXPECT_TRUE(buffer->Driver().PollingSuspended());
    EXPECT_FALSE(buffer->Driver().AutoInitialize());
    EXPECT_TRUE(buffer->Driver().Connected());
}

TEST_F(ComBufferTest, SequencerThreadExchangesRecordsWhileTheUiThreadDelivers) {
    OpenUdp(true);
    std::atomic<bool> stop{false};
    // The device: answers every line with ".1", and a progress record before every third.
    std::thread device([&] {
        int n = 0;
        while (!stop) {
            const std::string got = peer.Receive(50);
            if (got == "<timeout>")
                continue;
            // n counts requests. Every third one gets a progress record before its reply, so 30
            // requests give 10 progress callbacks.
            if (++n % 3 == 0)
                peer.SendTo(localPort, Record(0x25, 0, "0001") + "\r");
            // The leading CR LF forms an empty line that ReceiveRecord rejects, so the reader
            // loops on to the ".1" line.
            peer.SendTo(localPort, "\r\n.1\r");
        }
    });
    std::atomic<int> acks{0};
    std::atomic<bool> done{false};
    // Sends 30 type 0x1D records and waits for each reply with up to 10000 ReceiveRecord(true)
    // calls; a record of any other type also ends that wait.
    std::thread sequencer([&] {
        for (int i = 0; i < 30; ++i) {
            buffer->SendLine(Record(0x1D, static_cast<uint16_t>(i), ""));
            for (int step = 0; step < 10000; ++step) {
                if (buffer->ReceiveRecord(true)) {
                    if (buffer->LastRecord.Type == kRecAck)
                        ++acks;
                    break;
                }
            }
        }
        done = true;
    });
    // The test thread stays in WaitUntil instead of joining, so it can go on delivering driver
    // data while the sequencer runs.
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 30000));
    sequencer.join();
    stop = true;
    device.join();
    EXPECT_EQ(acks, 30);
    EXPECT_EQ(progress.size(), 10u);
}

// Once the buffer is destroyed, the UDP port it had bound must be free to bind again, which shows
// the link was closed.
TEST(ComBufferLifetime, DestructionClosesTheLink) {
    InTempDir cwd;
    const uint16_t port = FreeUdpPort();
    {
        TComDriverOptions options;
        options.ManualPollTimer = true;
        TCombuffer buffer(options);
        buffer.Driver().SetLocalPort(port);
        buffer.Driver().SetConnectionType(ctUDP);
        ASSERT_TRUE(buffer.Driver().Open());
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}
