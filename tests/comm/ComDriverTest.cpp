#include "comm/ComDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "DriverFixture.h"

// --- Raw and report mode over UDP --------------------------------------------------------------

TEST_F(DriverTest, RawModeDeliversReceivedTextThroughReadAllAndSendsExactBytes) {
    OpenUdp(true);
    ASSERT_TRUE(Feed("hello\r\n"));
    EXPECT_EQ(arrivals, 1);
    EXPECT_EQ(driver->ReadAll(), "hello\r\n");
    EXPECT_EQ(driver->ReadAll(), "");

    driver->Send("AB\r");
    EXPECT_EQ(peer.Receive(), "AB\r");
    driver->SendRaw("CD");
    EXPECT_EQ(peer.Receive(), "CD");
}

TEST_F(DriverTest, ReportModeKeepsTextFromReadAllAndSendRawSendsNothing) {
    OpenUdp(false);
    ASSERT_TRUE(Feed("xyz"));
    EXPECT_EQ(driver->ReadAll(), "");
    EXPECT_EQ(driver->RxText(), "xyz");
    EXPECT_EQ(arrivals, 0);

    driver->SendRaw("raw");
    driver->Send("plain");
    EXPECT_EQ(peer.Receive(), "plain");
}

TEST_F(DriverTest, ZeroBytesAndGarbageAreKeptLikeAnyOtherByte) {
    OpenUdp(true);
    const std::string text("A\0B\xff\x01\r", 6);
    ASSERT_TRUE(Feed(text));
    EXPECT_EQ(driver->ReadAll(), text);
}

TEST_F(DriverTest, SendWhileClosedSendsAndTracesNothing) {
    driver->SetRawMode(true);
    driver->SetRemoteIP("127.0.0.1");
    driver->SetRemotePort(peer.Port());
    driver->SetConnectionType(ctUDP);
    driver->Send("lost");
    OpenUdp(true);
    driver->Send("kept");
    EXPECT_EQ(peer.Receive(), "kept");
    EXPECT_EQ(Trace(), "\r\n/*kept");
}

// --- UDP endpoint ------------------------------------------------------------------------------

TEST_F(DriverTest, UdpAcceptsOnlyDatagramsFromRemoteIpAndRemotePort) {
    OpenUdp(true);
    UdpPeer stranger;  // same address, another port
    stranger.SendTo(localPort, "from another port");
    ASSERT_TRUE(Feed("mine"));
    EXPECT_EQ(driver->ReadAll(), "mine");

    // The address is compared as text: leading zeros make it another address.
    driver->SetRemoteIP("127.000.000.001");
    ASSERT_TRUE(driver->IsOpen());
    peer.SendTo(localPort, "zeros");
    driver->SetRemoteIP("127.0.0.1");
    ASSERT_TRUE(Feed("again"));
    EXPECT_EQ(driver->ReadAll(), "again");
    EXPECT_EQ(arrivals, 2);
    EXPECT_EQ(Trace().find("another"), std::string::npos);
    EXPECT_EQ(Trace().find("zeros"), std::string::npos);
}

TEST_F(DriverTest, DatagramsLongerThan8192BytesAreDiscardedWhole) {
    OpenUdp(true);
    const std::string largest(8192, 'a');
    ASSERT_TRUE(Feed(largest));
    EXPECT_EQ(driver->ReadAll(), largest);
    peer.SendTo(localPort, std::string(8193, 'b'));
    ASSERT_TRUE(Feed("after"));
    EXPECT_EQ(driver->ReadAll(), "after");
}

TEST_F(DriverTest, UdpOpenFailsWhenTheLocalPortIsInUse) {
    driver->SetLocalPort(peer.Port());
    driver->SetConnectionType(ctUDP);
    EXPECT_FALSE(driver->Open());
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->PollTimerEnabled());
}

// --- Setters -----------------------------------------------------------------------------------

TEST_F(DriverTest, SettersOnAnOpenLinkCloseStoreFireAndReopen) {
    OpenUdp(true);
    std::vector<std::string> events;
    driver->OnRemotePortChanged = [&](TComDriver& d) {
        events.push_back("remote port, open " + std::to_string(d.IsOpen()));
    };
    driver->OnLocalPortChanged = [&](TComDriver& d) {
        events.push_back("local port, open " + std::to_string(d.IsOpen()));
    };
    UdpPeer second;
    driver->SetRemotePort(second.Port());
    ASSERT_TRUE(driver->IsOpen());
    driver->Send("to second");
    EXPECT_EQ(second.Receive(), "to second");

    // A new local port: the endpoint binds afresh.
    const uint16_t newLocal = FreeUdpPort();
    driver->SetLocalPort(newLocal);
    ASSERT_TRUE(driver->IsOpen());
    const size_t before = Trace().size();
    second.SendTo(newLocal, "via new port");
    ASSERT_TRUE(WaitUntil([&] { return Trace().size() > before; }));
    EXPECT_EQ(driver->ReadAll(), "via new port");
    EXPECT_EQ(events, (std::vector<std::string>{"remote port, open 0", "local port, open 0"}));
}

TEST_F(DriverTest, SettersOnAClosedLinkLeaveItClosed) {
    driver->SetConnectionType(ctUDP);
    driver->SetRemotePort(peer.Port());
    driver->SetLocalPort(FreeUdpPort());
    driver->SetBaudRate(115200);
    driver->SetComPort("COM9");
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(driver->BaudRate(), 115200u);
    EXPECT_EQ(driver->ComPortName(), "COM9");
}

TEST_F(DriverTest, ConnectionTypeNoneClosesTheLinkAndKeepsItClosed) {
    OpenUdp(true);
    int changed = 0;
    driver->OnConnectionTypeChanged = [&](TComDriver&) { ++changed; };
    driver->SetConnectionType(ctNONE);
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->PollTimerEnabled());
    EXPECT_FALSE(driver->Open());
    // The endpoint is really gone: its port can be bound again.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(localPort);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

TEST_F(DriverTest, RawModeChangeFiresItsEventAndLeavesTheLinkOpen) {
    OpenUdp(false);
    int changed = 0;
    driver->OnRawModeChanged = [&](TComDriver&) { ++changed; };
    driver->SetRawMode(true);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(driver->RawMode());
    EXPECT_TRUE(driver->IsOpen());
}

TEST_F(DriverTest, OpenAndCloseSwitchThePollTimer) {
    OpenUdp(true);
    EXPECT_TRUE(driver->PollTimerEnabled());
    driver->Close();
    EXPECT_FALSE(driver->PollTimerEnabled());
    EXPECT_FALSE(driver->IsOpen());
}

// --- TCP ---------------------------------------------------------------------------------------

class TcpDriverTest : public DriverTest {
  protected:
    void OpenTcp() {
        driver->SetRawMode(true);
        driver->SetRemoteIP("127.0.0.1");
        driver->SetRemotePort(tcp.Port());
        driver->SetConnectionType(ctTCP);
        ASSERT_TRUE(driver->Open());
        ASSERT_TRUE(tcp.Accept());
        ASSERT_TRUE(WaitUntil([&] { return driver->IsOpen(); }));
        EXPECT_TRUE(driver->PollTimerEnabled());
        EXPECT_FALSE(driver->Connecting());
    }

    TcpPeer tcp;
};

TEST_F(TcpDriverTest, ExchangesBytesOnceConnected) {
    OpenTcp();
    driver->Send("AB\r");
    EXPECT_EQ(tcp.Receive(3), "AB\r");
    tcp.Send("OK\r\n");
    ASSERT_TRUE(WaitUntil([&] { return arrivals > 0; }));
    EXPECT_EQ(driver->ReadAll(), "OK\r\n");
}

TEST_F(TcpDriverTest, LargeUnterminatedStreamArrivesCompleteInRawMode) {
    OpenTcp();
    std::string big(64 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('A' + i % 26);
    tcp.Send(big);
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        got += driver->ReadAll();
        return got.size() >= big.size();
    }));
    EXPECT_EQ(got, big);
}

TEST_F(TcpDriverTest, NumericAddressOnlyNoHostLookup) {
    driver->SetRemoteIP("localhost");
    driver->SetRemotePort(tcp.Port());
    driver->SetConnectionType(ctTCP);
    EXPECT_FALSE(driver->Open());
    EXPECT_FALSE(driver->Connecting());
    EXPECT_FALSE(tcp.PendingConnection());
}

// A peer that goes away, orderly or by reset, is connected to again 10 s later, and again
// 10 s after each further failure.
TEST_F(TcpDriverTest, ReconnectsTenSecondsAfterThePeerClosesOrResets) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        OpenTcp();
        tcp.CloseConnection(reset);
        ASSERT_TRUE(WaitUntil([&] { return driver->ReconnectDeadline() != 0; }));
        EXPECT_EQ(driver->ReconnectDeadline(), now + 10000);
        EXPECT_FALSE(driver->IsOpen());
        EXPECT_TRUE(driver->PollTimerEnabled());

        now += 9999;
        driver->OnPollTimer();
        EXPECT_FALSE(driver->Connecting());
        EXPECT_FALSE(tcp.PendingConnection());

        now += 1;
        driver->OnPollTimer();
        EXPECT_EQ(driver->ReconnectDeadline(), 0u);
        ASSERT_TRUE(tcp.Accept());
        ASSERT_TRUE(WaitUntil([&] { return driver->IsOpen(); }));
        tcp.Send("back");
        ASSERT_TRUE(WaitUntil([&] { return driver->RxText() == "back"; }));
        driver->ReadAll();
        driver->Close();
    }
}

TEST_F(TcpDriverTest, RefusedConnectIsRetriedAfterTenSecondsUntilClosed) {
    uint16_t closedPort = 0;
    {
        TcpPeer gone;  // a port that nobody listens on any more
        closedPort = gone.Port();
    }
    driver->SetRemoteIP("127.0.0.1");
    driver->SetRemotePort(closedPort);
    driver->SetConnectionType(ctTCP);
    EXPECT_TRUE(driver->Open());  // the connect was started
    ASSERT_TRUE(WaitUntil([&] { return driver->ReconnectDeadline() != 0; }));
    EXPECT_FALSE(driver->Connecting());
    EXPECT_FALSE(driver->IsOpen());
    const uint32_t first = driver->ReconnectDeadline();
    now += 10000;
    driver->OnPollTimer();
    ASSERT_TRUE(WaitUntil([&] { return driver->ReconnectDeadline() != 0; }));
    EXPECT_EQ(driver->ReconnectDeadline(), first + 10000);
    driver->Close();
    EXPECT_FALSE(driver->PollTimerEnabled());
}

TEST_F(TcpDriverTest, PendingReconnectIsDroppedWhenTheLinkBecomesUdp) {
    OpenTcp();
    tcp.CloseConnection();
    ASSERT_TRUE(WaitUntil([&] { return driver->ReconnectDeadline() != 0; }));
    driver->Close();
    OpenUdp(false);
    now += 10000;
    driver->OnPollTimer();
    EXPECT_EQ(driver->ReconnectDeadline(), 0u);
    EXPECT_FALSE(driver->Connecting());
    EXPECT_FALSE(tcp.PendingConnection());
    EXPECT_EQ(peer.Receive(), "?");  // the tick went to the presence poll instead
}

TEST_F(TcpDriverTest, CloseCancelsAConnectUnderWay) {
    driver->SetRemoteIP("127.0.0.1");
    driver->SetRemotePort(tcp.Port());
    driver->SetConnectionType(ctTCP);
    ASSERT_TRUE(driver->Open());
    driver->Close();
    ServeEvents(100);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->Connecting());
}

// --- Trace -------------------------------------------------------------------------------------

TEST_F(DriverTest, TraceHoldsExactlyWhatWasSentAndReceivedWithMarkers) {
    OpenUdp(true);
    driver->Send("AB");
    ASSERT_TRUE(Feed("OK"));
    driver->Send("C");
    driver->Send(std::string("D\0", 2));
    ASSERT_TRUE(Feed("E\r\n"));
    EXPECT_EQ(Trace(), "\r\n/*AB/*UDP*/*/\r\nOK\r\n/*CD" + std::string(1, '\0') + "*/\r\nE\r\n");
}

TEST(DriverConstruction, CreatesOneTraceAndDeletesTracesOlderThanADay) {
    InTempDir cwd;
    WriteTextFile(cwd.Dir() / "temp_2001-01-01_10-00-00_1.dat", "old");
    WriteTextFile(cwd.Dir() / "temp_notadate_10-00-00_1.dat", "kept");
    TComDriverOptions options;
    options.ManualPollTimer = true;
    TComDriverUpdater driver(options);
    std::vector<std::string> traces;
    for (const auto& e : std::filesystem::directory_iterator("."))
        traces.push_back(e.path().filename().string());
    std::sort(traces.begin(), traces.end());
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[1], "temp_notadate_10-00-00_1.dat");
    EXPECT_EQ(std::filesystem::path(driver.TraceFileName()).filename().string(), traces[0]);
    EXPECT_EQ(traces[0].find("temp_"), 0u);
    EXPECT_EQ(ReadTextFile(driver.TraceFileName()), "");
    EXPECT_EQ(driver.ConnectionType(), ctNONE);
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(driver.LocalPort(), 10000u);
    EXPECT_EQ(driver.RemotePort(), 10500u);
    EXPECT_EQ(driver.RemoteIP(), "192.168.0.10");
    EXPECT_EQ(driver.BaudRate(), 9600u);
}

// --- Calls from another thread -----------------------------------------------------------------

TEST_F(DriverTest, CallsFromAnotherThreadRunOnTheDriverThreadInOrder) {
    OpenUdp(true);
    std::atomic<bool> done{false};
    std::thread sequencer([&] {
        for (int i = 0; i < 50; ++i)
            driver->SendRaw(std::to_string(i));
        driver->SetBaudRate(57600);
        driver->SetDTR(1);  // no serial port open: nothing happens
        EXPECT_FALSE(driver->GetCTS());
        driver->Close();
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    sequencer.join();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(peer.Receive(), std::to_string(i));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(driver->BaudRate(), 57600u);
}
