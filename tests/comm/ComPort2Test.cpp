#include "comm/ComPort2.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "TestSupport.h"
#include "comm/CommThread.h"

namespace {

constexpr auto kBound = std::chrono::seconds(5);

// Processes the main thread's events until cond holds or the bound has passed.
bool WaitUntil(const std::function<bool()>& cond) {
    QTimer tick;  // wakes the event loop so that cond is checked often
    tick.start(5);
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return cond();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One pseudo-terminal pair; the slave stands in for the serial device.
struct Pty {
    int Master = -1;
    int Slave = -1;
    std::string SlavePath;

    Pty() {
        char name[256] = {};
        if (::openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        SlavePath = name;
        ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        CloseMaster();
        if (Slave >= 0)
            ::close(Slave);
    }
    void CloseMaster() {
        if (Master >= 0)
            ::close(Master);
        Master = -1;
    }

    // Everything written, waiting while the device side is full.
    bool WriteAll(const std::string& bytes) {
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + kBound;
        while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = ::write(Master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{Master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        return done == bytes.size();
    }

    // Exactly count bytes, or what came within the bound.
    std::string Read(size_t count) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + kBound;
        char buffer[4096];
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{Master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = ::read(Master, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    termios DeviceTermios() const {
        termios t{};
        ::tcgetattr(Slave, &t);
        return t;
    }
};

// Waits, without running the main thread's events, until the device holds count received
// bytes (the reader has then seen them too).
bool WaitForDeviceInput(const Pty& line, int count) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    int queued = 0;
    while (!(::ioctl(line.Slave, FIONREAD, &queued) == 0 && queued >= count)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{line.Slave, POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    return true;
}

std::string AllByteValues(int rounds) {
    std::string bytes;
    for (int r = 0; r < rounds; ++r)
        for (int c = 0; c < 256; ++c)
            bytes += static_cast<char>(c);
    return bytes;
}

// A private device map with COM1 on a fresh pty pair and a port object set to use it.
class ComPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = ::getenv("UPDATER_DEVICEMAP");
        HadOld_ = old != nullptr;
        if (old)
            Saved_ = old;
        ::setenv("UPDATER_DEVICEMAP", Map.path().c_str(), 1);
        MapPort("COM1", Line.SlavePath);
        Port.Port = "COM1";
        Port.ReceiveCallBack = [this](const std::string& data) {
            if (std::this_thread::get_id() != MainThread)
                ++OffMainThread;
            Blocks.push_back(data);
            Received += data;
        };
        Port.OnPortClose = [this](TComPort2* sender) {
            EXPECT_EQ(sender, &Port);
            if (std::this_thread::get_id() != MainThread)
                ++OffMainThread;
            ++Closes;
        };
    }
    void TearDown() override {
        Port.Close();
        if (HadOld_)
            ::setenv("UPDATER_DEVICEMAP", Saved_.c_str(), 1);
        else
            ::unsetenv("UPDATER_DEVICEMAP");
        EXPECT_EQ(OffMainThread, 0) << "an event ran off the main thread";
    }
    void MapPort(const std::string& name, const std::string& target) {
        ::unlink((Map / name).c_str());
        ASSERT_EQ(::symlink(target.c_str(), (Map / name).c_str()), 0);
    }
    // The text of the EComError that Open throws, empty when it opens.
    static std::string OpenError(TComPort2& port) {
        try {
            port.Open();
        } catch (const EComError& e) {
            return e.what();
        }
        return {};
    }

    TempDir Map;
    Pty Line;
    TComPort2 Port;
    const std::thread::id MainThread = std::this_thread::get_id();
    std::vector<std::string> Blocks;
    std::string Received;
    std::atomic<int> OffMainThread{0};
    int Closes = 0;

  private:
    std::string Saved_;
    bool HadOld_ = false;
};

}  // namespace

TEST(ComPort2Defaults, ANewPortIsClosedWithTheDocumentedSettings) {
    TComPort2 port;
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(port.Port, "");
    EXPECT_EQ(port.Baud(), 9600u);
    EXPECT_EQ(port.DataBits, 8);
    EXPECT_EQ(port.Parity, ptNONE);
    EXPECT_EQ(port.StopBits, sbONE);
    EXPECT_EQ(port.WinQSizeIn, 262144u);
    EXPECT_EQ(port.WinQSizeOut, 262144u);
    EXPECT_EQ(port.ReceiveMode, rmTERM);
    EXPECT_EQ(port.Terminator(), "#13#10");
}

TEST_F(ComPortTest, OpenAndCloseRunOnceAndFireTheirEventsOnce) {
    int opens = 0;
    Port.OnPortOpen = [&](TComPort2* sender) {
        EXPECT_EQ(sender, &Port);
        EXPECT_TRUE(Port.Opened());
        ++opens;
    };
    Port.Close();  // closed already: nothing
    EXPECT_EQ(Closes, 0);
    Port.Open();
    EXPECT_TRUE(Port.Opened());
    Port.Open();  // open already: nothing
    EXPECT_EQ(opens, 1);
    Port.Close();
    EXPECT_FALSE(Port.Opened());
    Port.Close();
    EXPECT_EQ(Closes, 1);
    Port.Open();  // and again
    EXPECT_TRUE(Port.Opened());
    EXPECT_EQ(opens, 2);
}

TEST_F(ComPortTest, ASecondOpenOfAnOpenPortFailsUntilTheFirstCloses) {
    Port.Open();
    TComPort2 second;
    second.Port = "COM1";
    EXPECT_EQ(OpenError(second),
              std::string("TCOMPORT : cannot open COM1\r\n") + std::strerror(EBUSY));
    EXPECT_FALSE(second.Opened());
    Port.Close();
    EXPECT_EQ(OpenError(second), "");
    EXPECT_TRUE(second.Opened());
}

// The terminal keeps its exclusive mode after our close for as long as its far end stays open;
// left set, it would shut every user but root out of the port until then.
TEST_F(ComPortTest, ThePortIsExclusiveWhileOpenAndFreeForOthersOnceClosed) {
    auto exclusive = [&] {
        int on = -1;
        return ::ioctl(Line.Slave, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    for (int round = 0; round < 2; ++round) {  // as a link switch closes and reopens it
        Port.Open();
        EXPECT_EQ(exclusive(), 1);
        Port.Close();
        EXPECT_EQ(exclusive(), 0);
    }
    const int plain = ::open(Line.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(plain, 0) << std::strerror(errno);
    if (plain >= 0)
        ::close(plain);

    // Another program holds the port: its lock makes the open fail and its mode stays as it was.
    ASSERT_EQ(::flock(Line.Slave, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(OpenError(Port),
              std::string("TCOMPORT : cannot open COM1\r\n") + std::strerror(EBUSY));
    EXPECT_EQ(exclusive(), 0);
    ASSERT_EQ(::flock(Line.Slave, LOCK_UN), 0);

    // Another program has the port in exclusive mode: only root gets in, and leaves the mode.
    ASSERT_EQ(::ioctl(Line.Slave, TIOCEXCL), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(OpenError(Port),
                  std::string("TCOMPORT : cannot open COM1\r\n") + std::strerror(EBUSY));
    } else {
        EXPECT_EQ(OpenError(Port), "");
        Port.Close();
    }
    EXPECT_EQ(exclusive(), 1);
    ::ioctl(Line.Slave, TIOCNXCL);
}

TEST_F(ComPortTest, APortTheUserMayNotUseNamesTheGroupThatOwnsIt) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any device";
    ASSERT_EQ(::chmod(Line.SlavePath.c_str(), 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(Line.SlavePath.c_str(), &st), 0);
    const group* owner = ::getgrgid(st.st_gid);
    const std::string name = owner ? owner->gr_name : std::to_string(st.st_gid);
    EXPECT_EQ(OpenError(Port),
              "TCOMPORT : cannot open COM1\r\n" + std::string(std::strerror(EACCES)) +
                  "\r\nOnly members of the group \"" + name + "\" that owns " + Line.SlavePath +
                  " may use it: add the user to that group and log in again.");
    EXPECT_FALSE(Port.Opened());
}

TEST_F(ComPortTest, PortsThatCannotBeOpenedGiveTheSystemsReasonAndStayClosed) {
    WriteTextFile(Map / "plain-file", "not a device");
    MapPort("COM5", Map / "no-such-device");
    MapPort("COM6", Map / "plain-file");
    struct Case {
        const char* Name;
        int Error;
    } cases[] = {{"COM9", ENOENT}, {"COM5", ENOENT}, {"COM6", ENOTTY}, {"", ENOENT}};
    for (const auto& c : cases) {
        TComPort2 port;
        port.Port = c.Name;
        bool opened = false;
        port.OnPortOpen = [&](TComPort2*) { opened = true; };
        EXPECT_EQ(OpenError(port),
                  std::string("TCOMPORT : cannot open ") + c.Name + "\r\n" + std::strerror(c.Error))
            << c.Name;
        EXPECT_FALSE(port.Opened());
        EXPECT_FALSE(opened);
        EXPECT_FALSE(port.Write("x"));
    }
    // Once the name is in the map, a later Open works.
    TComPort2 port;
    port.Port = "COM9";
    EXPECT_NE(OpenError(port), "");
    MapPort("COM9", Line.SlavePath);
    EXPECT_EQ(OpenError(port), "");
}

struct LineCase {
    uint32_t Baud;
    uint8_t DataBits;
    TParity Parity;
    TStopBit StopBits;
    speed_t Speed;
    tcflag_t Size;
    tcflag_t ParityFlags;  // of PARENB, PARODD, CMSPAR
    bool TwoStop;
};

const LineCase kLineCases[] = {
    {9600, 8, ptNONE, sbONE, B9600, CS8, 0, false},
    {19200, 7, ptEVEN, snTWO, B19200, CS7, PARENB, true},
    {115200, 8, ptODD, sbONE, B115200, CS8, PARENB | PARODD, false},
    {57600, 5, ptMARK, sbONE5, B57600, CS5, PARENB | PARODD | CMSPAR, true},
    {38400, 6, ptSPACE, sbONE, B38400, CS6, PARENB | CMSPAR, false},
    {4000000, 8, ptNONE, sbONE, B4000000, CS8, 0, false},
};

TEST(ComPort2Termios, EachSettingBecomesItsTermiosFlags) {
    termios cooked{};
    cooked.c_cflag = CS8 | CREAD | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const auto& c : kLineCases) {
        SCOPED_TRACE(c.Baud);
        TLineSettings s{c.Baud, c.DataBits, c.StopBits, c.Parity};
        termios t{};
        ASSERT_EQ(TCommThread::BuildTermios(cooked, s, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.Speed);
        EXPECT_EQ(cfgetispeed(&t), c.Speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.Size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.ParityFlags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.TwoStop);
    }
}

// A pseudo-terminal keeps speed, stop bits and the parity kind (PARODD, CMSPAR) but forces
// 8 data bits without parity enable; those two are checked on the computed termios above.
TEST_F(ComPortTest, LineSettingsReachTheDevice) {
    for (const auto& c : kLineCases) {
        SCOPED_TRACE(c.Baud);
        Port.SetBaud(c.Baud);
        Port.DataBits = c.DataBits;
        Port.Parity = c.Parity;
        Port.StopBits = c.StopBits;
        Port.Open();
        termios t = Line.DeviceTermios();
        EXPECT_EQ(cfgetospeed(&t), c.Speed);
        EXPECT_EQ(cfgetispeed(&t), c.Speed);
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.ParityFlags & (PARODD | CMSPAR));
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.TwoStop);
        // Binary: nothing translated, echoed, checked or flow-controlled.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | INPCK | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), tcflag_t(CLOCAL | CREAD));
        Port.Close();
    }
}

TEST_F(ComPortTest, BaudAppliesAtOnceWhileOtherSettingsWaitForTheNextOpen) {
    Port.Open();
    EXPECT_TRUE(Port.SetBaud(115200));
    Port.StopBits = snTWO;
    termios t = Line.DeviceTermios();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    Port.Close();
    Port.Open();
    t = Line.DeviceTermios();
    EXPECT_EQ(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));

    // A rate the line cannot take is refused on the open port and stops the next Open.
    EXPECT_FALSE(Port.SetBaud(12345));
    EXPECT_EQ(Port.Baud(), 12345u);
    t = Line.DeviceTermios();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    Port.Close();
    EXPECT_EQ(OpenError(Port),
              std::string("TCOMPORT : cannot open COM1\r\n") + std::strerror(EINVAL));
    EXPECT_FALSE(Port.Opened());
}

TEST(ComPort2Termios, SettingsTheLineCannotTakeAreRefused) {
    termios base{};
    cfmakeraw(&base);
    termios out{};
    TLineSettings s;
    EXPECT_EQ(TCommThread::BuildTermios(base, s, &out), 0);
    for (uint32_t baud : {0u, 1u, 12345u, 4000001u}) {
        s = {};
        s.Baud = baud;
        EXPECT_EQ(TCommThread::BuildTermios(base, s, &out), EINVAL) << baud;
    }
    for (uint8_t bits : {0, 4, 9, 255}) {
        s = {};
        s.DataBits = bits;
        EXPECT_EQ(TCommThread::BuildTermios(base, s, &out), EINVAL) << int(bits);
    }
    s = {};
    s.Parity = static_cast<TParity>(5);
    EXPECT_EQ(TCommThread::BuildTermios(base, s, &out), EINVAL);
    s = {};
    s.StopBits = static_cast<TStopBit>(3);
    EXPECT_EQ(TCommThread::BuildTermios(base, s, &out), EINVAL);
}

TEST(ComPort2Termios, ACookedTerminalBecomesABinaryLineKeepingUnrelatedFlags) {
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | BRKINT | ISTRIP;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag = CS7 | PARENB | HUPCL | CRTSCTS;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VINTR] = 3;
    TLineSettings s;
    s.Baud = 19200;
    termios out{};
    ASSERT_EQ(TCommThread::BuildTermios(cooked, s, &out), 0);
    EXPECT_EQ(out.c_iflag, 0u);
    EXPECT_EQ(out.c_oflag, tcflag_t(ONLCR));  // without OPOST it has no effect
    EXPECT_EQ(out.c_lflag, 0u);
    EXPECT_EQ(out.c_cflag & ~CBAUD, tcflag_t(CS8 | CLOCAL | CREAD));
    EXPECT_EQ(cfgetospeed(&out), speed_t(B19200));
    EXPECT_EQ(out.c_cc[VMIN], 0);
    EXPECT_EQ(out.c_cc[VTIME], 0);
    EXPECT_EQ(out.c_cc[VINTR], 3);
}

TEST_F(ComPortTest, WrittenBytesReachTheDeviceInOrderWithoutWaitingForIt) {
    EXPECT_FALSE(Port.Write("early"));  // closed: dropped
    Port.Open();
    EXPECT_TRUE(Port.Write("AB\r"));
    EXPECT_TRUE(Port.Write(std::string("\0\xff", 2)));
    EXPECT_EQ(Line.Read(5), std::string("AB\r\0\xff", 5));

    // Far more than the device buffers: Write queues the rest and returns.
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += static_cast<char>('a' + i % 26);
    EXPECT_TRUE(Port.Write(big));
    EXPECT_TRUE(Port.Write("END"));
    EXPECT_EQ(Line.Read(big.size() + 3), big + "END");

    Port.Close();
    EXPECT_FALSE(Port.Write("late"));
}

TEST_F(ComPortTest, AWriteBeyondTheTransmitQueueWaitsForRoomAndKeepsTheOrder) {
    Port.WinQSizeOut = 1000;
    Port.Open();
    // What the device does not take at once is queued even beyond the limit: a text already
    // begun cannot be cut. Behind it, a text that does not fit waits until the device has
    // taken enough, neither cut nor lost.
    const std::string first(200000, 'x');
    EXPECT_TRUE(Port.Write(first));
    bool second = false;
    std::thread writer([&] { second = Port.Write(std::string(2000, 'y')); });
    const std::string got = Line.Read(first.size() + 2000);
    EXPECT_EQ(got.size(), first.size() + 2000);
    EXPECT_TRUE(got == first + std::string(2000, 'y'));
    writer.join();
    EXPECT_TRUE(second);
    EXPECT_TRUE(Port.Write("z"));
    EXPECT_EQ(Line.Read(1), "z");
}

// An empty transmit queue always has room, so a longer text than the queue holds must be
// taken even when the device takes no byte of it at once.
TEST_F(ComPortTest, ATextLongerThanTheQueueIsTakenWhenTheDeviceIsFullAndTheQueueEmpty) {
    Port.WinQSizeOut = 1000;
    Port.Open();
    // Fills the device's own buffer towards the far end, which nobody reads yet.
    const int flags = ::fcntl(Line.Slave, F_GETFL);
    ::fcntl(Line.Slave, F_SETFL, flags | O_NONBLOCK);
    std::string filler;
    const std::string chunk(4096, 'f');
    for (;;) {
        ssize_t n = ::write(Line.Slave, chunk.data(), chunk.size());
        if (n <= 0)
            break;
        filler.append(chunk, 0, static_cast<size_t>(n));
    }
    ::fcntl(Line.Slave, F_SETFL, flags);
    ASSERT_FALSE(filler.empty());

    const std::string text(2000, 'y');
    ASSERT_TRUE(Port.WaitForRoom(text.size()));
    EXPECT_TRUE(Port.Write(text));
    const std::string got = Line.Read(filler.size() + text.size());
    EXPECT_EQ(got.size(), filler.size() + text.size());
    EXPECT_TRUE(got == filler + text);
    EXPECT_TRUE(Port.Opened());
}

// The reader hands received bytes to the main thread and waits for it; a writer waiting for
// room keeps the line going itself meanwhile rather than taking the wait for a stall.
TEST_F(ComPortTest, AWriterWaitingForRoomKeepsTheLineGoingWhileTheMainThreadIsBusy) {
    Port.ReceiveMode = rmRAW;
    Port.WinQSizeOut = 1000;
    Port.Open();
    const std::string first(50000, 'x');
    EXPECT_TRUE(Port.Write(first));
    ASSERT_TRUE(Line.WriteAll("incoming"));
    ASSERT_TRUE(WaitForDeviceInput(Line, 8));  // the reader now waits for the main thread
    bool second = false;
    std::thread writer([&] { second = Port.Write(std::string(2000, 'y')); });
    // No event is served on the main thread until the writer has found room, which it does
    // only once the whole first text has gone out.
    const std::string got = Line.Read(first.size());
    EXPECT_EQ(got.size(), first.size());
    EXPECT_TRUE(got == first);
    writer.join();
    EXPECT_TRUE(second);
    EXPECT_TRUE(WaitUntil([&] { return Received == "incoming"; }));
    EXPECT_EQ(Line.Read(2000), std::string(2000, 'y'));
    EXPECT_TRUE(Port.Opened());
}

TEST_F(ComPortTest, ADeviceThatTakesNothingForTheStallTimeCountsAsGone) {
    Port.WinQSizeOut = 1000;
    Port.StallMs = 200;
    ASSERT_TRUE(Port.SetBaud(4000000));  // adds next to nothing to it
    Port.Open();
    EXPECT_TRUE(Port.Write(std::string(200000, 'x')));
    // Nobody reads the far end.
    EXPECT_FALSE(Port.Write("y"));
    EXPECT_TRUE(WaitUntil([&] { return !Port.Opened(); }));
    EXPECT_EQ(Closes, 1);
    EXPECT_FALSE(Port.Write("z"));
}

TEST_F(ComPortTest, ClosingThePortReleasesAWriterWaitingForRoom) {
    Port.WinQSizeOut = 1000;
    ASSERT_TRUE(Port.SetBaud(50));  // a stall time of nearly half an hour
    Port.Open();
    EXPECT_TRUE(Port.Write(std::string(200000, 'x')));
    std::atomic<bool> returned{false};
    bool result = true;
    std::thread writer([&] {
        result = Port.Write("y");
        returned = true;
    });
    // Time for the writer to begin waiting; the checks hold whether it has or not.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Port.Close();
    writer.join();  // beyond the test's time limit unless Close ends the wait
    EXPECT_TRUE(returned);
    EXPECT_FALSE(result);
}

TEST_F(ComPortTest, RawModeDeliversEveryByteOnceInOrderOnTheMainThread) {
    Port.ReceiveMode = rmRAW;
    Port.Open();
    std::string sent = AllByteValues(4) + std::string(100, '\0') + "garbage\xfe\x80\r\n";
    ASSERT_TRUE(Line.WriteAll(sent));
    EXPECT_TRUE(WaitUntil([&] { return Received.size() >= sent.size(); }));
    EXPECT_EQ(Received, sent);
    for (const auto& block : Blocks)
        EXPECT_FALSE(block.empty());
}

TEST_F(ComPortTest, TermModeDeliversEachTerminatedMessageAndKeepsTheRest) {
    Port.ReceiveMode = rmTERM;
    Port.Open();
    ASSERT_TRUE(Line.WriteAll("OK\r\nA"));
    EXPECT_TRUE(WaitUntil([&] { return Port.PendingText() == "A"; }));
    EXPECT_EQ(Blocks, (std::vector<std::string>{"OK\r\n"}));
    ASSERT_TRUE(Line.WriteAll("B\r\n"));
    EXPECT_TRUE(WaitUntil([&] { return Blocks.size() == 2; }));
    EXPECT_EQ(Blocks[1], "AB\r\n");

    // Two messages arriving together both go out at once, nothing waits for more bytes.
    ASSERT_TRUE(Line.WriteAll(std::string("X\0\r\nY\r\n", 7)));
    EXPECT_TRUE(WaitUntil([&] { return Blocks.size() == 4; }));
    EXPECT_EQ(Blocks[2], std::string("X\0\r\n", 4));
    EXPECT_EQ(Blocks[3], "Y\r\n");
    EXPECT_EQ(Port.PendingText(), "");

    // Another terminator, a single byte.
    Port.SetTerminator("#65");
    ASSERT_TRUE(Line.WriteAll("1A2A3"));
    EXPECT_TRUE(WaitUntil([&] { return Port.PendingText() == "3"; }));
    EXPECT_EQ(Blocks.size(), 6u);
    EXPECT_EQ(Blocks[4], "1A");
    EXPECT_EQ(Blocks[5], "2A");
}

TEST_F(ComPortTest, SixtyFourKibibytesWithoutALineEndArriveWhole) {
    std::string payload;
    for (int i = 0; i < 65536; ++i)
        payload += static_cast<char>(0x20 + i % 90);
    for (TReceiveMode mode : {rmRAW, rmTERM}) {
        SCOPED_TRACE(mode);
        Blocks.clear();
        Received.clear();
        Port.ReceiveMode = mode;
        Port.Open();
        // The device buffers only a few KiB: the writer waits for the port to read.
        std::thread writer([&] { Line.WriteAll(payload); });
        if (mode == rmRAW) {
            EXPECT_TRUE(WaitUntil([&] { return Received.size() >= payload.size(); }));
            EXPECT_EQ(Received, payload);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return Port.PendingText().size() >= payload.size(); }));
            EXPECT_TRUE(Blocks.empty());
        }
        writer.join();
        if (mode == rmTERM) {
            ASSERT_TRUE(Line.WriteAll("\r\n"));
            EXPECT_TRUE(WaitUntil([&] { return Blocks.size() == 1; }));
            EXPECT_EQ(Received, payload + "\r\n");
        }
        Port.Close();
    }
}

TEST(ComPort2Terminator, TextFormRoundTripsAndBadTextIsRefused) {
    struct Case {
        const char* Text;
        const char* Error;  // nullptr: accepted
        std::string Bytes;  // the terminator afterwards
        const char* ReadBack;
    } cases[] = {
        {"#13#10", nullptr, "\r\n", "#13#10"},
        {"#65", nullptr, "A", "#65"},
        {"#256", nullptr, std::string(1, '\0'), "#0"},
        {"#3#0#255", nullptr, std::string("\3\0\xff", 3), "#3#0#255"},
        {"#x",
         "Illegal terminator String.\rformat : #<asciicode>#<asciicode>#<...>\rexample: #13#10",
         "\r\n", "#13#10"},
        {"#13##10",
         "Illegal terminator String.\rformat : #<asciicode>#<asciicode>#<...>\rexample: #13#10",
         "\r\n", "#13#10"},
        {"#", "Terminator String cannot be empty!", "", ""},
        {"", "Terminator String cannot be empty!", "", ""},
    };
    for (const auto& c : cases) {
        TComPort2 port;
        port.SetTerminator("#1");
        std::string error;
        try {
            port.SetTerminator(c.Text);
        } catch (const EComError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error ? c.Error : "") << c.Text;
        EXPECT_EQ(port.TerminatorBytes(), c.Bytes) << c.Text;
        EXPECT_EQ(port.Terminator(), c.ReadBack) << c.Text;
    }
}

TEST_F(ComPortTest, AnEmptyTerminatorDeliversNothingAndDoesNotLoop) {
    Port.ReceiveMode = rmTERM;
    EXPECT_THROW(Port.SetTerminator("#"), EComError);
    Port.Open();
    ASSERT_TRUE(Line.WriteAll("abc\r\n"));
    EXPECT_TRUE(WaitUntil([&] { return Port.PendingText() == "abc\r\n"; }));
    EXPECT_TRUE(Blocks.empty());
}

TEST_F(ComPortTest, AVanishedDeviceClosesThePortAndLaterWritesAreDropped) {
    Port.ReceiveMode = rmRAW;
    Port.Open();
    ASSERT_TRUE(Line.WriteAll("hi"));
    EXPECT_TRUE(WaitUntil([&] { return Received == "hi"; }));

    Line.CloseMaster();  // the adapter is pulled out
    EXPECT_TRUE(WaitUntil([&] { return !Port.Opened(); }));
    EXPECT_EQ(Closes, 1);
    EXPECT_FALSE(Port.Write("anyone?"));
    EXPECT_FALSE(Port.SetDTR(1));
    EXPECT_FALSE(Port.GetCTS());
    Port.Close();  // already closed by itself
    EXPECT_EQ(Closes, 1);

    // Plugged in again (a new device behind the same name).
    Pty again;
    MapPort("COM1", again.SlavePath);
    Port.Open();
    ASSERT_TRUE(again.WriteAll("back"));
    EXPECT_TRUE(WaitUntil([&] { return Received == "hiback"; }));
}

TEST_F(ComPortTest, ModemLinesReportWhatTheDeviceSupportsAndNothingWhenClosed) {
    EXPECT_FALSE(Port.SetDTR(1));
    EXPECT_FALSE(Port.SetRTS(0));
    EXPECT_FALSE(Port.GetCTS() || Port.GetDSR() || Port.GetRing() || Port.GetRLSD());
    Port.Open();
    int lines = TIOCM_DTR;
    bool supported = ::ioctl(Line.Slave, TIOCMBIS, &lines) == 0;
    EXPECT_EQ(Port.SetDTR(1), supported);
    EXPECT_EQ(Port.SetDTR(0), supported);
    EXPECT_EQ(Port.SetRTS(1), supported);
    EXPECT_EQ(Port.SetRTS(0), supported);
    EXPECT_FALSE(Port.SetDTR(2));
    EXPECT_FALSE(Port.SetRTS(-1));
    int status = 0;
    if (::ioctl(Line.Slave, TIOCMGET, &status) != 0) {
        EXPECT_FALSE(Port.GetCTS() || Port.GetDSR() || Port.GetRing() || Port.GetRLSD());
    } else {
        EXPECT_EQ(Port.GetCTS(), (status & TIOCM_CTS) != 0);
        EXPECT_EQ(Port.GetRLSD(), (status & TIOCM_CD) != 0);
    }
    // Watching lines that cannot be read costs nothing and breaks nothing.
    Port.Close();
    int changes = 0;
    Port.OnCTSChanged = [&](bool) { ++changes; };
    Port.ReceiveMode = rmRAW;
    Port.Open();
    ASSERT_TRUE(Line.WriteAll("x"));
    EXPECT_TRUE(WaitUntil([&] { return Received == "x"; }));
    EXPECT_EQ(changes, 0);
    Port.ResetLine();
    EXPECT_TRUE(Port.Opened());
}

TEST_F(ComPortTest, ResetLineDiscardsBytesNotYetDelivered) {
    Port.ReceiveMode = rmRAW;
    Port.Open();
    ASSERT_TRUE(Line.WriteAll("stale"));
    // The main thread runs no event until the bytes sit in the device, so none is delivered.
    ASSERT_TRUE(WaitForDeviceInput(Line, 5));
    Port.ResetLine();
    ASSERT_TRUE(Line.WriteAll("fresh"));
    EXPECT_TRUE(WaitUntil([&] { return Received.find("fresh") != std::string::npos; }));
    EXPECT_EQ(Received, "fresh");
}

// The UI thread closing the port while the reader waits for it to take an event must neither
// deadlock nor deliver that event afterwards.
TEST_F(ComPortTest, ClosingOnTheMainThreadWithAnEventQueuedNeitherBlocksNorDelivers) {
    Port.ReceiveMode = rmRAW;
    for (int round = 0; round < 20; ++round) {
        Port.Open();
        ASSERT_TRUE(Line.WriteAll("queued"));
        // The reader has seen the bytes once the device holds them; the main thread has run
        // no event since, so the hand-off is queued or about to be.
        ASSERT_TRUE(WaitForDeviceInput(Line, 6));
        Port.Close();
        QCoreApplication::processEvents();
        ::tcflush(Line.Slave, TCIFLUSH);
    }
    EXPECT_EQ(Received, "") << "delivered after Close";
    EXPECT_EQ(Closes, 20);

    // The destructor does the same for a port that is still open.
    bool delivered = false;
    {
        TComPort2 port;
        port.Port = "COM1";
        port.ReceiveMode = rmRAW;
        port.ReceiveCallBack = [&](const std::string&) { delivered = true; };
        port.Open();
        ASSERT_TRUE(Line.WriteAll("x"));
        ASSERT_TRUE(WaitForDeviceInput(Line, 1));
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

TEST_F(ComPortTest, AHandlerMayCloseAndReopenThePort) {
    Port.ReceiveMode = rmRAW;
    int reopened = 0;
    Port.ReceiveCallBack = [&](const std::string& data) {
        Received += data;
        Port.Close();
        EXPECT_FALSE(Port.Opened());
        EXPECT_FALSE(Port.Write("x"));
        if (reopened++ == 0)
            Port.Open();  // the device is free again at once
    };
    Port.Open();
    ASSERT_TRUE(Line.WriteAll("1"));
    EXPECT_TRUE(WaitUntil([&] { return reopened == 1; }));
    EXPECT_TRUE(Port.Opened());
    ASSERT_TRUE(Line.WriteAll("2"));
    EXPECT_TRUE(WaitUntil([&] { return reopened == 2; }));
    EXPECT_FALSE(Port.Opened());
    EXPECT_EQ(Received, "12");
    EXPECT_EQ(Closes, 2);
}

// The sequencer thread closes the link at the end of a run while the UI thread may be
// delivering: Close waits for that delivery, and none follows.
TEST_F(ComPortTest, ClosingFromAnotherThreadWaitsForADeliveryUnderWay) {
    Port.ReceiveMode = rmRAW;
    std::atomic<bool> closerStarted{false}, inCallback{false}, callbackDone{false};
    std::atomic<bool> doneWhenCloseReturned{false};
    int calls = 0;
    Port.ReceiveCallBack = [&](const std::string&) {
        ++calls;
        inCallback = true;
        for (auto deadline = std::chrono::steady_clock::now() + kBound;
             !closerStarted && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::yield();
        callbackDone = true;
    };
    Port.OnPortClose = nullptr;
    Port.Open();
    std::thread closer([&] {
        while (!inCallback)
            std::this_thread::yield();
        closerStarted = true;
        Port.Close();
        doneWhenCloseReturned = callbackDone.load();
    });
    ASSERT_TRUE(Line.WriteAll("data"));
    EXPECT_TRUE(WaitUntil([&] { return callbackDone.load(); }));
    closer.join();
    EXPECT_TRUE(doneWhenCloseReturned);
    EXPECT_FALSE(Port.Opened());
    ASSERT_TRUE(Line.WriteAll("more"));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST(ComPort2Lines, EachChangedModemLineGivesItsEventAndSteadyLinesNone) {
    struct Case {
        uint32_t Before, Now, Events;
    } cases[] = {
        {0, 0, 0},
        {kMsCTS | kMsDSR | kMsRing | kMsRLSD, kMsCTS | kMsDSR | kMsRing | kMsRLSD, 0},
        {0, kMsCTS, kEvCTS},
        {kMsCTS, 0, kEvCTS},
        {kMsCTS, kMsCTS | kMsDSR, kEvDSR},
        {kMsRLSD, kMsRing, kEvRLSD | kEvRing},
        {0, kMsCTS | kMsDSR | kMsRing | kMsRLSD, kEvCTS | kEvDSR | kEvRing | kEvRLSD},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCommThread::LineEventsOf(c.Before, c.Now), c.Events) << c.Before << " " << c.Now;
}

TEST_F(ComPortTest, AThrowingHandlerDoesNotStopLaterDeliveries) {
    Port.ReceiveMode = rmRAW;
    int calls = 0;
    Port.ReceiveCallBack = [&](const std::string& data) {
        Received += data;
        if (++calls == 1)
            throw std::runtime_error("handler failed");
    };
    Port.Open();
    ASSERT_TRUE(Line.WriteAll("1"));
    EXPECT_TRUE(WaitUntil([&] { return calls == 1; }));
    ASSERT_TRUE(Line.WriteAll("2"));
    EXPECT_TRUE(WaitUntil([&] { return calls == 2; }));
    EXPECT_EQ(Received, "12");
    EXPECT_TRUE(Port.Opened());
}
