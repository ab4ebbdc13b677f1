/*
 * Exercises TComDriver through the DriverTest fixture over UDP and TCP links to loopback peers. It
 * covers raw and report modes, endpoint filtering, remote address parsing, setters that close and
 * reopen a link, TCP connects and retries, the trace of sent and received bytes, and calls from
 * other threads. TCP retries run on a clock the test moves by hand: it changes `now`, then calls
 * OnPollTimer itself. Calls from other threads only make progress while the main thread serves
 * events, so every such test waits with WaitUntil before it joins its thread.
 */
#include "comm/ComDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "DriverFixture.h"

// --- Raw and report mode over UDP --------------------------------------------------------------

TEST_F(DriverTest, RawModeDeliversReceivedTextThroughReadAllAndSendsExactBytes) {
    OpenUdp(true);
    ASSERT_TRUE(Feed("hello\r\n"));
    EXPECT_EQ(arrivals, 1);
    // Received bytes come back from ReadAll unchanged, line end included, and ReadAll hands each
    // byte out only once, so a second call returns "".
    EXPECT_EQ(driver->ReadAll(), "hello\r\n");
    EXPECT_EQ(driver->ReadAll(), "");

    // In raw mode Send and SendRaw both put exactly the given bytes on the wire, with no
    // terminator added.
    driver->Send("AB\r");
    EXPECT_EQ(peer.Receive(), "AB\r");
    driver->SendRaw("CD");
    EXPECT_EQ(peer.Receive(), "CD");
}

TEST_F(DriverTest, ReportModeKeepsTextFromReadAllAndSendRawSendsNothing) {
    // In report mode received text is kept in RxText rather than handed to ReadAll, and no arrival
    // event fires. SendRaw is dropped, so "plain" is the only datagram the peer gets.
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
    // The length 6 is given so that the embedded zero byte does not end the literal.
    const std::string text("A\0B\xff\x01\r", 6);
    ASSERT_TRUE(Feed(text));
    EXPECT_EQ(driver->ReadAll(), text);
}

TEST_F(DriverTest, SendWhileClosedSendsAndTracesNothing) {
    driver->SetRawMode(true);
    driver->SetRemoteIP("127.0.0.1");
    driver->SetRemotePort(peer.Port());
    driver->SetConnectionType(ctUDP);
    // Sent before Open, so nothing goes out and nothing is traced. The trace holds only the block
    // opened by "kept".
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

    // Only "mine" raised an arrival, and the stranger's text is not even in the trace.
    EXPECT_EQ(arrivals, 1);
    EXPECT_EQ(Trace().find("another"), std::string::npos);
}

// The settings' address means what it says whatever its leading zeros: sends go to it and
// replies from it are taken.
TEST_F(DriverTest, AnAddressWrittenWithLeadingZerosIsTheSamePeer) {
    OpenUdp(true);
    // Changing the remote IP on an open link leaves it open, and the text is stored exactly as
    // written.
    driver->SetRemoteIP("127.000.000.001");
    ASSERT_TRUE(driver->IsOpen());
    EXPECT_EQ(driver->RemoteIP(), "127.000.000.001");
    driver->Send("to zeros");
    EXPECT_EQ(peer.Receive(), "to zeros");
    ASSERT_TRUE(Feed("from zeros"));
    EXPECT_EQ(driver->ReadAll(), "from zeros");
}

// No packet is sent here: the addresses are only worked out.
TEST(DriverRemoteAddress, DottedPartsAreDecimalAndOtherNumericFormsNameNoTarget) {
    struct Case {
        const char* text;
        std::optional<uint32_t> address;
    } cases[] = {
        {"192.168.0.10", 0xC0A8000A}, {"192.168.000.010", 0xC0A8000A},
        {"0127.0.0.01", 0x7F000001},  {"010.001.000.001", 0x0A010001},
        {"127.1", std::nullopt},      {"0x7f.0.0.1", std::nullopt},
        {"2130706433", std::nullopt}, {"192.168.0.256", std::nullopt},
        {"1.2.3.4.", std::nullopt},   {"::1", std::nullopt},
        {" 127.0.0.1", std::nullopt}, {"", std::nullopt},
        {"localhost", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TComDriver::RemoteAddressOf(c.text, false), c.address) << c.text;
    // Numeric forms are refused before any name lookup.
    for (const char* text : {"127.1", "0x7f.0.0.1", "2130706433", "::1"})
        EXPECT_EQ(TComDriver::RemoteAddressOf(text, true), std::nullopt) << text;
}

// 8192 bytes is the largest datagram still delivered. The 8193-byte one is dropped whole, not cut
// short, so the next ReadAll gives only "after". Waiting for "after" also shows that the large
// datagram sent before it has been dealt with.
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
    // The peer already holds this port, so the bind fails. A failed Open also leaves the poll
    // timer off.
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
    // Each handler records IsOpen at the moment it fires. Both record 0, so a setter on an open
    // link closes it, stores the value, fires its event, and only then reopens.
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
    // The trace length serves as the signal: once it grows, the datagram sent to the new local
    // port has reached the driver.
    const size_t before = Trace().size();
    second.SendTo(newLocal, "via new port");
    ASSERT_TRUE(WaitUntil([&] { return Trace().size() > before; }));
    EXPECT_EQ(driver->ReadAll(), "via new port");
    EXPECT_EQ(events, (std::vector<std::string>{"remote port, open 0", "local port, open 0"}));
}

TEST_F(DriverTest, SettersOnAClosedLinkLeaveItClosed) {
    // On a closed link the setters only store their values, including the serial ones while UDP is
    // the type.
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
    // The event fires exactly once. Open then fails because no connection type is chosen.
    driver->SetConnectionType(ctNONE);
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->PollTimerEnabled());
    EXPECT_FALSE(driver->Open());
    // The endpoint is really gone: its port can be bound again.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(localPort);
    // The socket is bound without address reuse, so a successful bind proves the driver released
    // the port.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

TEST_F(DriverTest, RawModeChangeFiresItsEventAndLeavesTheLinkOpen) {
    OpenUdp(false);
    int changed = 0;
    driver->OnRawModeChanged = [&](TComDriver&) { ++changed; };
    // Unlike the port setters, switching raw mode does not close and reopen the link.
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
    // Open only starts the connect. The peer must accept it, and the driver reports open only
    // after it has served the completion. By then Connecting is false and the poll timer runs.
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
    // 64 KiB with no line end arrives over several reads. The loop collects ReadAll results until
    // the full length is there, so raw mode must not hold back unterminated data.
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
    // A host name is refused at once, so Open fails without starting a connect, and the peer sees
    // no pending connection.
    EXPECT_FALSE(driver->Open());
    EXPECT_FALSE(driver->Connecting());
    EXPECT_FALSE(tcp.PendingConnection());
}

// A peer that goes away, orderly or by reset, is connected to again 10 s later, and again
// 10 s after each further failure.
TEST_F(TcpDriverTest, ReconnectsTenSecondsAfterThePeerClosesOrResets) {
    // Each pass loses the connection, first by an orderly close and then by a reset. The deadline
    // is the fake clock plus 10000 ms. One millisecond short of it a tick does nothing; exactly at
    // it the tick clears the deadline and connects again. The Close at the end lets the next pass
    // open afresh.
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
    // The inner scope frees the listening port, so the connect is refused.
    uint16_t closedPort = 0;
    {
        TcpPeer gone;  // a port that nobody listens on any more
        closedPort = gone.Port();
    }
    driver->SetRemoteIP("127.0.0.1");
    driver->SetRemotePort(closedPort);
    driver->SetConnectionType(ctTCP);
    // Open reports success because the connect was only started. The refusal arrives later while
    // events are served, and it sets the first deadline.
    EXPECT_TRUE(driver->Open());  // the connect was started
    ASSERT_TRUE(WaitUntil([&] { return driver->ReconnectDeadline() != 0; }));
    EXPECT_FALSE(driver->Connecting());
    EXPECT_FALSE(driver->IsOpen());
    const uint32_t first = driver->ReconnectDeadline();
    now += 10000;
    driver->OnPollTimer();
    ASSERT_TRUE(WaitUntil([&] { return driver->ReconnectDeadline() != 0; }));
    // The retry at the deadline fails again, so the new deadline is exactly 10000 ms after the old
    // one.
    EXPECT_EQ(driver->ReconnectDeadline(), first + 10000);
    driver->Close();
    // Close stops the poll timer even though a retry deadline was pending.
    EXPECT_FALSE(driver->PollTimerEnabled());
}

TEST_F(TcpDriverTest, PendingReconnectIsDroppedWhenTheLinkBecomesUdp) {
    OpenTcp();
    tcp.CloseConnection();
    ASSERT_TRUE(WaitUntil([&] { return driver->ReconnectDeadline() != 0; }));
    driver->Close();
    // The link is now UDP in report mode. Once the clock passes the old TCP deadline, the tick
    // must not connect.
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
    // The connect gets time to complete while events are served. The link staying closed shows
    // that Close cancelled the connect rather than leaving it to finish.
    ServeEvents(100);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->Connecting());
}

// A connect started before a setter is no open link yet, but it must not outlive the setter:
// otherwise it completes with the old values, or opens a link that was meant to be closed.
TEST_F(TcpDriverTest, SettersDuringAConnectUnderWayCancelItAndUseTheNewValues) {
    TcpPeer other;
    driver->SetRawMode(true);
    driver->SetRemoteIP("127.0.0.1");
    driver->SetRemotePort(tcp.Port());
    driver->SetConnectionType(ctTCP);
    ASSERT_TRUE(driver->Open());
    ASSERT_TRUE(driver->Connecting());
    // Changing the port while connecting drops the old connect and starts one to the new port.
    // `other` accepts it and receives the send.
    driver->SetRemotePort(other.Port());
    ASSERT_TRUE(other.Accept());
    ASSERT_TRUE(WaitUntil([&] { return driver->IsOpen(); }));
    driver->Send("new");
    EXPECT_EQ(other.Receive(3), "new");

    // Closing by type, as at the start of a run, and choosing TCP again leaves the link closed.
    driver->Close();
    ASSERT_TRUE(driver->Open());
    ASSERT_TRUE(driver->Connecting());
    // The type setters cancel the pending connect. Choosing TCP on a closed link does not open it.
    driver->SetConnectionType(ctNONE);
    driver->SetConnectionType(ctTCP);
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

TEST_F(DriverTest, TraceReachesTheFileByItselfWhileALinkIsOpenAndAtOnceWhenItCloses) {
    // The lambda reads and decodes the whole file anew on each call.
    const auto file = [&] { return UnscrambleTrace(ReadTextFile(driver->TraceFileName())); };
    OpenUdp(true);
    driver->Send("AB");
    // Nobody flushes: the driver writes the trace out by itself while it serves its events.
    EXPECT_TRUE(WaitUntil([&] { return file() == "\r\n/*AB"; })) << file();
    driver->Send("CD");
    driver->Close();
    // Close writes the pending trace out at once, with no further serving.
    EXPECT_EQ(file(), "\r\n/*ABCD");
}

TEST(DriverConstruction, CreatesOneTraceAndDeletesTracesOlderThanADay) {
    InTempDir cwd;
    // A date from 2001 is more than a day old, so this file must be deleted. The next file's date
    // does not parse, so it must stay.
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
    // The new trace sorts first because the digit after "temp_" comes before 'n'.
    EXPECT_EQ(traces[1], "temp_notadate_10-00-00_1.dat");
    EXPECT_EQ(std::filesystem::path(driver.TraceFileName()).filename().string(), traces[0]);
    EXPECT_EQ(traces[0].find("temp_"), 0u);
    EXPECT_EQ(ReadTextFile(driver.TraceFileName()), "");
    // A fresh driver has no connection type and is closed, with these port, address and baud
    // defaults.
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
    // All calls from this thread, the 50 sends, the setters and Close, take effect in the order
    // made. GetCTS returns false with no serial port open.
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

// --- Sends from another thread -----------------------------------------------------------------

namespace {

// UDP sockets connected to a trap. Made right after a close, they take the descriptor numbers
// the link has just given back, so a send that still used one of those numbers would reach
// the trap (or the peer, from a foreign port).
class Decoys {
  public:
    // Errors from socket and connect are ignored: a decoy only has to occupy a descriptor number.
    Decoys(uint16_t trapPort, int count) {
        sockaddr_in to = Loopback(trapPort);
        for (int i = 0; i < count; ++i) {
            // POSIX gives a new socket the lowest free descriptor number, so these sockets take
            // the numbers the link released just before.
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            fds_.push_back(fd);
        }
    }
    ~Decoys() {
        for (int fd : fds_)
            ::close(fd);
    }
    Decoys(const Decoys&) = delete;
    Decoys& operator=(const Decoys&) = delete;

  private:
    std::vector<int> fds_;
};

// A second thread that sends "x" in a loop, as fast as it can, until stopped.
class Hammer {
  public:
    // The loop starts in the initializer. stop_ and sends_ are declared before thread_, so they
    // are constructed before the thread first reads them.
    explicit Hammer(TComDriver& driver)
        : thread_([this, &driver] {
              while (!stop_) {
                  driver.SendRaw("x");
                  ++sends_;
              }
          }) {}
    // Stop joins the thread, so the loop has ended before the members it uses are destroyed.
    ~Hammer() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Serves the main thread's events until some more sends have been made.
    bool LetItRun() {
        const int from = sends_;
        // Returns false if WaitUntil times out before 20 more sends are counted.
        return WaitUntil([&] { return sends_ > from + 20; });
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> sends_{0};
    std::thread thread_;
};

// Each text is delimited, "<0>", "<1>" and so on, so a lost or reordered piece shows in the joined
// stream.
std::vector<std::string> NumberedTexts(int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back("<" + std::to_string(i) + ">");
    return texts;
}

// Sends the texts from a second thread while the main thread serves its events.
void SendFromAnotherThread(TComDriver& driver, const std::vector<std::string>& texts) {
    std::atomic<bool> done{false};
    std::thread sequencer([&] {
        for (const std::string& text : texts)
            driver.SendRaw(text);
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    sequencer.join();
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts)
        all += text;
    return all;
}

}  // namespace

TEST_F(DriverTest, SendsFromAnotherThreadArriveAsDatagramsInOrderAndAreTracedInOrder) {
    OpenUdp(true);
    const std::vector<std::string> texts = NumberedTexts(300);
    // The sender keeps at most 64 datagrams ahead of the device, whose receive queue would
    // otherwise overflow and drop some.
    std::vector<std::string> got;
    std::atomic<size_t> taken{0};
    std::atomic<bool> deviceDone{false};
    std::thread device([&] {
        // The device stops once it has every text, or once Receive returns "<timeout>", so it
        // cannot block forever.
        while (got.size() < texts.size() && (got.empty() || got.back() != "<timeout>")) {
            got.push_back(peer.Receive());
            ++taken;
        }
        deviceDone = true;
    });
    std::atomic<bool> done{false};
    std::thread sequencer([&] {
        for (size_t i = 0; i < texts.size(); ++i) {
            // At i = 64 with nothing taken yet, the sender yields until the device takes one.
            // deviceDone lets it go on if the device has given up.
            while (i >= taken + 64 && !deviceDone)
                std::this_thread::yield();
            driver->SendRaw(texts[i]);
        }
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    sequencer.join();
    device.join();
    EXPECT_EQ(got, texts);
    EXPECT_EQ(Trace(), "\r\n/*" + Joined(texts));
}

TEST_F(TcpDriverTest, SendsFromAnotherThreadArriveInOrderAndAreTracedInOrder) {
    OpenTcp();
    const std::vector<std::string> texts = NumberedTexts(300);
    SendFromAnotherThread(*driver, texts);
    // A TCP stream keeps no boundaries, so only the joined bytes are compared.
    EXPECT_EQ(tcp.Receive(Joined(texts).size()), Joined(texts));
    EXPECT_EQ(Trace(), "\r\n/*" + Joined(texts));
}

// Each reply, traced on the main thread, closes the block of the send before it.
TEST_F(DriverTest, LockStepExchangeFromAnotherThreadAlternatesSentBlocksAndReplies) {
    OpenUdp(true);
    std::atomic<int> replies{0};
    driver->OnDataArrived = [&](TComDriver&) { ++replies; };
    std::thread device([&] {
        for (int i = 0; i < 20; ++i) {
            const std::string got = peer.Receive();
            // The reply repeats the send's number with 'R' in place of 'S'.
            peer.SendTo(localPort, "R" + got.substr(1));
        }
    });
    std::atomic<bool> done{false};
    std::thread sequencer([&] {
        for (int i = 0; i < 20; ++i) {
            driver->SendRaw("S" + std::to_string(i));
            // The next send waits for this reply, so sends and replies strictly alternate. `done`
            // lets the loop end once the main thread has stopped waiting.
            while (replies < i + 1 && !done) {
                std::this_thread::yield();
            }
        }
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    // Set again after a timeout, so the sequencer leaves its wait loop and the join cannot hang.
    done = true;
    sequencer.join();
    device.join();
    // Only the first block carries the source marker, since every reply comes from the same
    // source.
    std::string expected = "\r\n/*S0/*UDP*/*/\r\nR0";
    for (int i = 1; i < 20; ++i)
        expected += "\r\n/*S" + std::to_string(i) + "*/\r\nR" + std::to_string(i);
    EXPECT_EQ(Trace(), expected);
}

TEST_F(DriverTest, SendsFromAnotherThreadRacingCloseOnTheMainThreadNeverUseAReleasedDescriptor) {
    OpenUdp(true);
    UdpPeer trap;
    // The device takes every datagram as it comes (a full receive queue would drop strays)
    // and counts where each came from.
    std::atomic<bool> stop{false};
    std::atomic<int> fromLink{0}, fromElsewhere{0};
    std::thread device([&] {
        // After stop, the loop still drains what is queued before the device ends.
        while (!stop || peer.HasDatagram()) {
            if (!Readable(peer.Fd(), 20))
                continue;
            char buffer[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            if (::recvfrom(peer.Fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                           &len) > 0)
                ++(ntohs(from.sin_port) == localPort ? fromLink : fromElsewhere);
        }
    });
    Hammer hammer(*driver);
    // Each cycle closes the link under the hammer, lets 32 decoys take the released numbers while
    // the sends go on, frees them, and reopens.
    for (int cycle = 0; cycle < 30; ++cycle) {
        ASSERT_TRUE(hammer.LetItRun());
        driver->Close();
        {
            Decoys decoys(trap.Port(), 32);
            ASSERT_TRUE(hammer.LetItRun());
        }
        ASSERT_TRUE(driver->Open());
    }
    hammer.Stop();
    stop = true;
    device.join();
    EXPECT_FALSE(trap.HasDatagram());
    EXPECT_EQ(fromElsewhere, 0);
    // Sends must really have gone out, or the zero counts would prove nothing.
    EXPECT_GT(fromLink, 0);
}

// The link goes away under the sender both ways: closed by the driver, and reset by the
// device (the socket then closes on its own before the driver hears of it).
TEST_F(TcpDriverTest,
       SendsFromAnotherThreadRacingTheEndOfTheConnectionNeverUseAReleasedDescriptor) {
    UdpPeer trap;
    OpenTcp();
    Hammer hammer(*driver);
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(hammer.LetItRun());
        // Even cycles close from the driver. Odd cycles reset from the peer and wait until the
        // driver has noticed, which sets a deadline, then Close to drop the pending retry.
        if (cycle % 2 == 0) {
            driver->Close();
        } else {
            tcp.CloseConnection(true);
            ASSERT_TRUE(WaitUntil([&] { return driver->ReconnectDeadline() != 0; }));
            driver->Close();
        }
        {
            Decoys decoys(trap.Port(), 32);
            ASSERT_TRUE(hammer.LetItRun());
        }
        ASSERT_TRUE(driver->Open());
        ASSERT_TRUE(tcp.Accept());
        ASSERT_TRUE(WaitUntil([&] { return driver->IsOpen(); }));
    }
    ASSERT_TRUE(hammer.LetItRun());
    hammer.Stop();
    EXPECT_FALSE(trap.HasDatagram());
    // After the last reopen some hammered bytes arrive, and nothing but 'x' does.
    const std::string last = tcp.Receive(1);
    EXPECT_FALSE(last.empty());
    EXPECT_EQ(last.find_first_not_of('x'), std::string::npos);
}

// More than the socket takes at once waits in the driver and still goes out whole, in order,
// before anything sent after it.
TEST_F(TcpDriverTest, SendsBeyondWhatTheSocketTakesAtOnceArriveWholeAndInOrder) {
    OpenTcp();
    std::vector<std::string> texts;
    // 256 pieces of 64 KiB each, every one prefixed with its number, far more than a socket takes
    // at once. "end" must arrive last.
    for (int i = 0; i < 256; ++i)
        texts.push_back("<" + std::to_string(i) + ">" +
                        std::string(64 * 1024, static_cast<char>('a' + i % 26)));
    texts.push_back("end");
    SendFromAnotherThread(*driver, texts);
    const std::string expected = Joined(texts);
    std::string got;
    std::atomic<bool> received{false};
    // Receiving runs on its own thread so that the main thread can keep serving the events that
    // write out the queued bytes. It is given up to 60000 ms.
    std::thread device([&] {
        got = tcp.Receive(expected.size());
        received = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return received.load(); }, 60000));
    device.join();
    EXPECT_EQ(got.size(), expected.size());
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print both 16 MiB strings.
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(driver->IsOpen());
}

// A send that cannot reach its target (an IPv6 address for the IPv4 endpoint) closes the link,
// from whichever thread it was made; a refusal by the far end does not.
TEST_F(DriverTest, UdpSendThatCannotGoOutClosesTheLinkAndARefusalDoesNot) {
    for (const bool fromAnotherThread : {false, true}) {
        SCOPED_TRACE(fromAnotherThread ? "another thread" : "main thread");
        OpenUdp(true);
        // The link stays open after the setter. Only the send to "::1" fails and closes it.
        driver->SetRemoteIP("::1");
        ASSERT_TRUE(driver->IsOpen());
        if (fromAnotherThread)
            SendFromAnotherThread(*driver, {"lost"});
        else
            driver->SendRaw("lost");
        EXPECT_TRUE(WaitUntil([&] { return !driver->IsOpen(); }));
        EXPECT_FALSE(driver->PollTimerEnabled());
    }

    uint16_t nobody = 0;
    {
        // The inner scope frees the port, so sends to it are refused by the far end.
        UdpPeer gone;
        nobody = gone.Port();
    }
    OpenUdp(true);
    driver->SetRemotePort(nobody);
    for (int i = 0; i < 20; ++i) {
        driver->SendRaw("anyone?");
        // Serving events between sends lets the refusals be reported to the driver. The link must
        // survive all 20 and still reach the peer afterwards.
        ServeEvents(2);
    }
    EXPECT_TRUE(driver->IsOpen());
    driver->SetRemotePort(peer.Port());
    driver->SendRaw("here");
    EXPECT_EQ(peer.Receive(), "here");
}
