// The driver's RS232 link on real pseudo-terminal pairs, reached through a private serial
// device map.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "DriverFixture.h"

namespace {

// One pseudo-terminal pair: the driver opens the slave by path through the device map, and the
// test plays the device on the master.
class PtyDevice {
  public:
    PtyDevice() {
        char name[256] = {};
        // name receives the slave's path; a failure throws, so the fixture that holds the pair is
        // never built.
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        slavePath_ = name;
    }
    ~PtyDevice() {
        ::close(master_);
        ::close(slave_);
    }
    const std::string& SlavePath() const { return slavePath_; }
    void Write(const std::string& bytes) const {
        // A short write throws, because the tests compare whole byte strings.
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("pty write");
    }
    // Reads until count bytes are in, 5 s pass with nothing readable, or a read fails; a short
    // result then shows up as a failed comparison.
    std::string Read(size_t count) const {
        std::string got;
        char buffer[4096];
        while (got.size() < count && Readable(master_, 5000)) {
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // The output speed that the slave's terminal settings hold now, so a test can check the speed
    // the driver set.
    speed_t Speed() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return cfgetospeed(&t);
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace

class SerialDriverTest : public DriverTest {
  protected:
    // Saves UPDATER_DEVICEMAP and points it at a folder inside the test's current folder, where
    // COM7 links to this pair's slave; the destructor restores or removes the variable.
    SerialDriverTest() {
        const char* old = ::getenv("UPDATER_DEVICEMAP");
        if (old)
            saved_ = old;
        hadMap_ = old != nullptr;
        const std::string map = cwd.Dir() / "devicemap";
        std::filesystem::create_directory(map);
        if (::symlink(device.SlavePath().c_str(), (map + "/COM7").c_str()) != 0)
            throw std::runtime_error("symlink");
        ::setenv("UPDATER_DEVICEMAP", map.c_str(), 1);
    }
    ~SerialDriverTest() override {
        driver.reset();  // closes the port while the map is still in place
        if (hadMap_)
            ::setenv("UPDATER_DEVICEMAP", saved_.c_str(), 1);
        else
            ::unsetenv("UPDATER_DEVICEMAP");
    }

    // Opens COM7 through the map. With raw true the bytes go to RxText, and with raw false report
    // lines set values instead, as the first two tests show. An open serial link must have its
    // poll timer on.
    void OpenSerial(bool raw) {
        driver->SetRawMode(raw);
        driver->SetComPort("COM7");
        driver->SetConnectionType(ctRS232);
        ASSERT_TRUE(driver->Open());
        ASSERT_TRUE(driver->IsOpen());
        EXPECT_TRUE(driver->PollTimerEnabled());
    }

    PtyDevice device;
    std::string saved_;
    bool hadMap_ = false;
};

TEST_F(SerialDriverTest, ExchangesBytesAndTracesThemWithTheRs232Marker) {
    OpenSerial(true);
    driver->Send("AB");
    EXPECT_EQ(device.Read(2), "AB");
    const std::string reply("OK\0\r", 4);  // zero bytes are kept on the serial link
    device.Write(reply);
    ASSERT_TRUE(WaitUntil([&] { return driver->RxText().size() == 4; }));
    // All four bytes come in one write and are announced once.
    EXPECT_EQ(arrivals, 1);
    EXPECT_EQ(driver->ReadAll(), reply);
    EXPECT_EQ(Trace(), "\r\n/*AB/*RS232*/*/\r\n" + reply);
}

TEST_F(SerialDriverTest, ReportLinesArriveOverTheSerialLinkToo) {
    OpenSerial(false);
    device.Write("DEV12\r\n");
    // "DEV12" sets value 0 to 12 and leaves nothing in RxText.
    ASSERT_TRUE(WaitUntil([&] { return driver->GetValue(0) == 12; }));
    EXPECT_EQ(arrivals, 1);
    EXPECT_EQ(driver->ReadAll(), "");
}

TEST_F(SerialDriverTest, BaudRateChangeOnAnOpenPortReopensItAtTheNewSpeed) {
    OpenSerial(true);
    // A new baud rate on an open port reopens it: the pty then reports B115200, and data still
    // flows.
    driver->SetBaudRate(115200);
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(device.Speed(), static_cast<speed_t>(B115200));
    driver->Send("x");
    EXPECT_EQ(device.Read(1), "x");
}

// With no port name, Open reports success without opening anything, and Send drops the text
// without tracing it.
TEST_F(SerialDriverTest, EmptyPortNameOpensNothingButReportsSuccess) {
    driver->SetConnectionType(ctRS232);
    EXPECT_TRUE(driver->Open());
    EXPECT_FALSE(driver->IsOpen());
    driver->Send("dropped");
    EXPECT_EQ(Trace(), "");
}

TEST_F(SerialDriverTest, UnknownOrBusyPortGivesFalseWithoutAnError) {
    // COM99 has no entry in the map, so Open fails and the poll timer stays off.
    driver->SetComPort("COM99");
    driver->SetConnectionType(ctRS232);
    EXPECT_FALSE(driver->Open());
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->PollTimerEnabled());
}

TEST_F(SerialDriverTest, ModemLinesAreForwardedFromAnotherThread) {
    OpenSerial(true);
    std::atomic<bool> done{false};
    bool cts = true, dsr = true;
    std::string arrived;
    std::thread sequencer([&] {
        // The modem lines are set and read on a thread other than the test's.
        driver->SetDTR(1);
        driver->SetRTS(0);
        cts = driver->GetCTS();  // a pseudo-terminal has no modem lines: false
        dsr = driver->GetDSR();
        driver->SendRaw("after");
        // Closing purges the line, which on a pty may discard bytes the far side has not
        // taken yet: take them first.
        arrived = device.Read(5);
        driver->Close();
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    sequencer.join();
    EXPECT_FALSE(cts);
    EXPECT_FALSE(dsr);
    EXPECT_EQ(arrived, "after");
    EXPECT_FALSE(driver->IsOpen());
}

TEST_F(SerialDriverTest, SendsFromAnotherThreadArriveInOrderAndAreTracedInOrder) {
    OpenSerial(true);
    std::string all;
    // 300 pieces tagged "<0>", "<1>" and so on, so any change of order shows in both the device's
    // bytes and the trace.
    for (int i = 0; i < 300; ++i)
        all += "<" + std::to_string(i) + ">";
    std::atomic<bool> done{false};
    std::thread sequencer([&] {
        for (int i = 0; i < 300; ++i)
            driver->SendRaw("<" + std::to_string(i) + ">");
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    sequencer.join();
    EXPECT_EQ(device.Read(all.size()), all);
    EXPECT_EQ(Trace(), "\r\n/*" + all);
}

// More than the port's transmit queue and the line buffer hold: the sender waits for the
// device to take bytes rather than losing any, and the trace holds exactly what was sent.
TEST_F(SerialDriverTest, SendsBeyondTheTransmitQueueWaitForRoomAndAreTracedAsSent) {
    OpenSerial(true);
    std::string all;
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) {
        // 600 pieces, each a tag and 1024 copies of one letter from a to z in turn, just over 600
        // KiB in all.
        texts.push_back("<" + std::to_string(i) + ">" + std::string(1024, 'a' + i % 26));
        all += texts.back();
    }
    std::atomic<bool> done{false};
    std::thread sequencer([&] {
        for (const auto& text : texts)
            driver->SendRaw(text);
        done = true;
    });
    // The device reads nothing until the sender has had to wait (or, were sends dropped, has
    // finished).
    WaitUntil([&] { return done.load(); }, 1000);
    // Reading everything frees a waiting sender; only after that can its thread be joined.
    const std::string got = device.Read(all.size());
    sequencer.join();
    EXPECT_EQ(got.size(), all.size());
    // EXPECT_TRUE is used so a failure does not print both strings of over 600 KiB.
    EXPECT_TRUE(got == all);
    EXPECT_TRUE(Trace() == "\r\n/*" + all);
    EXPECT_TRUE(driver->IsOpen());
}
