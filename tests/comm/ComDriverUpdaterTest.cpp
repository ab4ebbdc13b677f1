/*
 * Tests an updater driver reached over UDP. It reads CRLF-ended report lines by their variable's
 * prefix and raises receive and change events. It keeps only the tail of unended text, sends
 * values and queries only outside raw mode, and tracks the device through polling. ReportTest sets
 * DEV to 7 and UPDATER to 9 first, so an unchanged value shows a rejected line. A separate indexed
 * driver and bare TVariable tests cover element selection, range checks and bounds errors.
 */
#include "comm/ComDriverUpdater.h"

#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace {

// One input text with the variable values and match count expected after it; why names the case in
// the SCOPED_TRACE output.
struct ReportCase {
    std::string text;
    int dev;      // expected "DEV" afterwards (starts at 7)
    int updater;  // expected "UPDATER" afterwards (starts at 9)
    int matched;  // OnDataArrived count
    const char* why;
};

}  // namespace

class ReportTest : public DriverTest {
  protected:
    // Events are kept as strings in arrival order so a test can compare the whole receiving,
    // received, changed sequence at once.
    void SetUp() override {
        OpenUdp(false);
        driver->GetVariable(0).ForceValue(7);
        driver->GetVariable(1).ForceValue(9);
        // Receiving gets the parsed number before any range check, which is why "receiving 1=300"
        // appears below although 300 is out of range.
        driver->OnVariableReceiving = [this](TComDriver&, int i, uint32_t v) {
            events.push_back("receiving " + std::to_string(i) + "=" + std::to_string(v));
        };
        driver->OnVariableReceived = [this](TComDriver&, int i) {
            events.push_back("received " + std::to_string(i));
        };
        driver->OnVariableChanged = [this](TComDriver&, int i) {
            events.push_back("changed " + std::to_string(i));
        };
    }
    std::vector<std::string> events;
};

TEST_F(ReportTest, ReportLinesUpdateTheVariableOfTheirPrefix) {
    // A line must be the exact prefix followed only by digits. For example, "yU300" is matched
    // (one arrival) yet UPDATER stays 9, while "DEV99999999999" overflows an int and is not
    // matched at all.
    const ReportCase cases[] = {
        {"DEV12\r\n", 12, 9, 1, "device type"},
        {"yU254\r\n", 7, 254, 1, "updater value"},
        {"DEV0\r\n", 0, 9, 1, "zero"},
        {"DEV007\r\n", 7, 9, 1, "leading zeros"},
        {"yU300\r\n", 7, 9, 1, "above the maximum: matched, variable unchanged"},
        {"yU70000\r\n", 7, 9, 1, "above 65535: matched, no variable event"},
        {"xDEV12\r\n", 7, 9, 0, "text before the prefix"},
        {"DEV-12\r\n", 7, 9, 0, "sign"},
        {"DEV+12\r\n", 7, 9, 0, "plus sign"},
        {"DEV 12\r\n", 7, 9, 0, "blank"},
        {"DEV12x\r\n", 7, 9, 0, "trailing letter"},
        {"DEVx\r\n", 7, 9, 0, "letter after the prefix"},
        {"DEV\r\n", 7, 9, 0, "no number"},
        {"dev12\r\n", 7, 9, 0, "prefix in another case"},
        {"DEV99999999999\r\n", 7, 9, 0, "too many digits for an integer"},
        {"DEV5\r\nyU6\r\n", 5, 6, 2, "two lines in one arrival"},
        {"\r\n\x01\x02\r\nDEV3\r\n", 3, 9, 1, "empty and garbage lines dropped"},
        {std::string("\0DEV3\r\n", 7), 7, 9, 0, "zero byte before the prefix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Reset before every case, since cases share one driver and each expects to start from 7,
        // 9 and zero arrivals.
        driver->GetVariable(0).ForceValue(7);
        driver->GetVariable(1).ForceValue(9);
        arrivals = 0;
        ASSERT_TRUE(Feed(c.text));
        EXPECT_EQ(driver->GetValue(0), c.dev);
        EXPECT_EQ(driver->GetValue(1), c.updater);
        EXPECT_EQ(arrivals, c.matched);
        // Every case ends in CRLF, so nothing may stay buffered, not even after the zero-byte
        // case.
        EXPECT_EQ(driver->RxText(), "");
        EXPECT_EQ(driver->ReadAll(), "");
    }
}

TEST_F(ReportTest, VariableEventsTellReceivedAndChangedValues) {
    // The repeated 254 fires no change event, and 70000 fires no variable event at all but is
    // still kept as the last report.
    ASSERT_TRUE(Feed("yU254\r\nyU254\r\nyU300\r\nyU70000\r\n"));
    EXPECT_EQ(events, (std::vector<std::string>{
                          "receiving 1=254", "received 1", "changed 1",  // 9 -> 254
                          "receiving 1=254", "received 1",               // same value
                          "receiving 1=300", "received 1", "changed 1",  // out of range
                      }));
    EXPECT_EQ(driver->LastReport(), "yU70000");
}

TEST_F(ReportTest, TextWithoutLineEndKeepsOnlyItsLastTenCharacters) {
    // "QDEV0000042" has 11 characters, so the leading Q is dropped; the following CRLF then
    // completes DEV with 42.
    ASSERT_TRUE(Feed("QDEV0000042"));
    EXPECT_EQ(driver->RxText(), "DEV0000042");
    ASSERT_TRUE(Feed("\r\n"));
    EXPECT_EQ(driver->GetValue(0), 42);

    // Eight blocks of 8000 bytes, 64000 in all, still leave only ten characters.
    std::string big(8000, 'z');
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(Feed(big));  // 64000 bytes, no line end
    EXPECT_EQ(driver->RxText(), std::string(10, 'z'));
}

TEST_F(ReportTest, SendValueAndSendQuerySendOnlyInReportMode) {
    std::vector<std::string> sent;
    driver->OnCommandSent = [&](TComDriver& d) { sent.push_back(d.LastCommand()); };
    // In report mode a value goes out as its number then the prefix, "254yU", and a query as
    // variable 0's command "?". After SetRawMode(true) both send nothing, so the next packet is
    // "raw" and OnCommandSent fired just twice.
    driver->SendValue(1, 254);
    EXPECT_EQ(peer.Receive(), "254yU");
    driver->SendQuery(0);
    EXPECT_EQ(peer.Receive(), "?");
    driver->SetRawMode(true);
    driver->SendValue(1, 1);
    driver->SendQuery(0);
    driver->Send("raw");
    EXPECT_EQ(peer.Receive(), "raw");
    EXPECT_EQ(sent, (std::vector<std::string>{"254yU", "?"}));
}

TEST_F(ReportTest, ConnectionCheckClearsDevAndAsksWithAQuestionMark) {
    // The check zeroes DEV first, so only a later in-range DEV report counts as presence; DEV300
    // is rejected and leaves it absent.
    driver->RequestConnectionCheck();
    EXPECT_EQ(peer.Receive(), "?");
    EXPECT_EQ(driver->GetValue(0), 0);
    EXPECT_FALSE(driver->ReadConnected());
    ASSERT_TRUE(Feed("DEV300\r\n"));  // out of range: still absent
    EXPECT_FALSE(driver->ReadConnected());
    ASSERT_TRUE(Feed("DEV1\r\n"));
    EXPECT_TRUE(driver->ReadConnected());
    driver->LinkLost();
    // Losing the link sends "0?" to the device.
    EXPECT_EQ(peer.Receive(), "0?");
}

TEST_F(ReportTest, PresencePollTracksTheDeviceEverySecondTick) {
    int changes = 0;
    driver->OnConnectionStateChanged = [&](TComDriver&) { ++changes; };
    // A tick first sends "?" and the next tick evaluates the answer. Here that means one state
    // change to connected, then poll state 2 while initialising and 0 on the following tick. A
    // query left unanswered for one tick drops the connection and sends "0?".
    driver->OnPollTimer();
    EXPECT_EQ(peer.Receive(), "?");
    ASSERT_TRUE(Feed("DEV12\r\n"));
    driver->OnPollTimer();
    EXPECT_TRUE(driver->Connected());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(driver->PollState(), 2);  // initialising (AutoInitialize is on)
    driver->OnPollTimer();
    EXPECT_EQ(driver->PollState(), 0);

    driver->OnPollTimer();  // asks again; nobody answers
    EXPECT_EQ(peer.Receive(), "?");
    driver->OnPollTimer();
    EXPECT_FALSE(driver->Connected());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(peer.Receive(), "0?");
}

TEST_F(ReportTest, SuspendedPollingMarksConnectedAndSendsNoQuery) {
    // Suspending marks the driver connected at once; the ticks send nothing, so the first packet
    // the peer sees is "sentinel".
    driver->SetPollingSuspended(true);
    EXPECT_TRUE(driver->Connected());
    driver->OnPollTimer();
    driver->OnPollTimer();
    driver->Send("sentinel");
    EXPECT_EQ(peer.Receive(), "sentinel");
}

namespace {

// "A" has two elements, chosen by the value of "I".
class IndexedDriver : public TComDriver {
  public:
    // Connection and initialisation overrides do nothing, so only report parsing is exercised;
    // LinkIndexVariables runs after both variables exist.
    explicit IndexedDriver(TComDriverOptions options) : TComDriver(std::move(options)) {
        AddVariable({"I", 1, -1, 0, 9, 0, "i", "I"});
        AddVariable({"A", 2, 0, 0, 99, 0, "a", "A"});
        LinkIndexVariables();
    }
    bool DecodeConnected(uint16_t) override { return false; }
    void RequestConnectionCheck() override {}
    bool ReadConnected() override { return false; }
    void LinkLost() override {}
    void StartInitialization() override {}
    bool InitializationDone() override { return true; }
};

}  // namespace

// The element index comes from the device: a report for an element the variable lacks is
// dropped, and the lines after it are still read.
TEST(IndexedReport, ReportForAMissingElementIsDroppedAndParsingGoesOn) {
    InTempDir cwd;
    UdpPeer peer;
    TComDriverOptions options;
    options.ManualPollTimer = true;
    IndexedDriver driver(options);
    const uint16_t localPort = FreeUdpPort();
    driver.SetRemoteIP("127.0.0.1");
    driver.SetRemotePort(peer.Port());
    driver.SetLocalPort(localPort);
    driver.SetConnectionType(ctUDP);
    ASSERT_TRUE(driver.Open());
    // "I5" selects element 5, which A lacks, so "A7" is dropped; "I1" then makes "A9" set element
    // 1, and element 0 keeps 0.
    peer.SendTo(localPort, "I5\r\nA7\r\nI1\r\nA9\r\n");
    // A9 is the last line, so once it is the last report every line has been read.
    ASSERT_TRUE(WaitUntil([&] { return driver.LastReport() == "A9"; }));
    EXPECT_EQ(driver.GetValue(0), 1);
    EXPECT_EQ(driver.GetElement(1, 0), 0);
    EXPECT_EQ(driver.GetElement(1, 1), 9);
}

TEST(Variable, ValuesRangeAndElements) {
    // With range 10 to 20, SetValue(5) is refused and the value stays 0, while ForceValue skips
    // the range check and stores 500.
    TVariable plain({"V", 1, -1, 10, 20, 3, "c", "V"});
    plain.SetValue(5);
    EXPECT_EQ(plain.GetValue(), 0);
    plain.SetValue(15);
    EXPECT_EQ(plain.GetValue(), 15);
    plain.ForceValue(500);
    EXPECT_EQ(plain.GetValue(), 500);
    EXPECT_EQ(plain.GetElement(7), 500);  // one element: every element is element 0

    TVariable array({"A", 3, -1, 0, 255, 0, "", "A"});
    array.SetElement(2, 42);
    EXPECT_EQ(array.GetElement(2), 42);
    try {
        array.GetElement(3);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Variable index out of bounds.");
    }

    // A three-element variable with no linked selector cannot tell which element GetValue means
    // and throws. Once linked, the selector's value 2 picks the element that ForceValue and
    // GetValue use.
    TVariable indexed({"I", 3, 0, 0, 255, 0, "", "I"});
    try {
        indexed.GetValue();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Variable not initialized !");
    }
    TVariable selector({"S", 1, -1, 0, 255, 0, "", "S"});
    indexed.LinkIndexVariable(&selector);
    selector.ForceValue(2);
    indexed.ForceValue(77);
    EXPECT_EQ(indexed.GetElement(2), 77);
    EXPECT_EQ(indexed.GetValue(), 77);
}

TEST_F(DriverTest, UpdaterDriverHasDevAndUpdaterVariables) {
    // The updater driver defines exactly these two variables; index 0 is DEV and index 1 is
    // UPDATER throughout the tests above.
    ASSERT_EQ(driver->VariableCount(), 2);
    EXPECT_EQ(driver->GetVariable(0).Name, "DEV");
    EXPECT_EQ(driver->GetVariable(0).Command, "?");
    EXPECT_EQ(driver->GetAuxValue(0), 59);
    EXPECT_EQ(driver->GetMaxValue(0), 255);
    EXPECT_EQ(driver->GetVariable(1).Name, "UPDATER");
    EXPECT_EQ(driver->GetVariable(1).ReportPrefix, "yU");
    EXPECT_EQ(driver->GetMinValue(1), 0);
}
