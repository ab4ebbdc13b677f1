// Round trips per second of one short line out and a ".1" back, through the real driver and
// receive buffer (the sender on a second thread like the sequencer, delivery on the main
// thread's event loop), against a minimal blocking exchange over the same transport in the same
// run. UDP and TCP on 127.0.0.1, and a pseudo-terminal pair for RS232.
//
// usage: roundtrip_bench [COUNT] [SECONDS] [TRANSPORTS]
//        (defaults 2000 round trips, at most 10 s each, transports "udp,tcp,pty,slow";
//        "slow" is UDP against a device that answers after 2 ms, at most 300 round trips)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "programming/ComBuffer.h"
#include "programming/IntelHex.h"

namespace {

using Clock = std::chrono::steady_clock;

int gCount = 2000;
double gSeconds = 10;
// Each side is measured this many times, alternating, and its best run counts: the machine's
// other load only ever makes a run slower.
constexpr int kRounds = 3;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

uint16_t FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const uint16_t port = BoundPort(fd);
    ::close(fd);
    return port;
}

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// The device: answers each CR-terminated line of a byte stream with ".1\r".
void AnswerStream(int fd, const std::atomic<bool>& stop) {
    std::string pending;
    char buffer[4096];
    while (!stop) {
        if (!Readable(fd, 20))
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n == 0)
                return;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
            pending.erase(0, cr + 1);
            if (::write(fd, ".1\r", 3) != 3)
                return;
        }
    }
}

// The device over UDP: answers each datagram with ".1\r" to its sender, after delayUs.
void AnswerDatagrams(int fd, const std::atomic<bool>& stop, int delayUs) {
    char buffer[9000];
    while (!stop) {
        if (!Readable(fd, 20))
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0)
            continue;
        if (delayUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        ::sendto(fd, ".1\r", 3, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Result {
    int done = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // of the thread that sends and waits
    double CpuMicrosEach() const { return done > 0 ? cpuSeconds * 1e6 / done : 0; }
    double Rate() const { return seconds > 0 ? done / seconds : 0; }
    void KeepBest(const Result& other) {
        if (other.Rate() > Rate())
            *this = other;
    }
};

// count round trips of exchange(), bounded by time.
Result Measure(const std::function<bool()>& exchange) {
    Result r;
    const double cpuStart = ThreadCpuSeconds();
    const auto start = Clock::now();
    const auto limit = start + std::chrono::duration<double>(gSeconds);
    while (r.done < gCount && Clock::now() < limit) {
        if (!exchange())
            break;
        ++r.done;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    return r;
}

// The minimal exchange: write the line, read until ".1\r".
bool BlockingExchange(int fd, const std::string& line, bool datagram) {
    if (datagram ? ::send(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())
                 : ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return false;
    std::string got;
    char buffer[64];
    while (got.find(".1\r") == std::string::npos) {
        if (!Readable(fd, 2000))
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Ours: the sequencer thread sends and waits as a manager does; the main thread serves the
// driver's events until it is done.
Result MeasureDriver(TCombuffer& buffer, const std::string& line) {
    Result result;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    std::thread sequencer([&] {
        result = Measure([&] {
            buffer.Clear();
            buffer.SendRaw(line);
            const auto limit = Clock::now() + std::chrono::seconds(2);
            while (Clock::now() < limit) {
                if (buffer.ReceiveRecord(true))
                    return buffer.LastRecord.Type == kRecAck;
            }
            return false;
        });
        finished = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    sequencer.join();
    return result;
}

void Report(const char* transport, const Result& minimal, const Result& ours) {
    const double ratio = ours.Rate() > 0 ? minimal.Rate() / ours.Rate() : 0;
    std::printf(
        "%-6s minimal %5d in %6.3f s = %9.0f/s   driver %5d in %6.3f s = %9.0f/s   "
        "ratio %.2f   waiting thread's cpu %.0f / %.0f us each\n",
        transport, minimal.done, minimal.seconds, minimal.Rate(), ours.done, ours.seconds,
        ours.Rate(), ratio, minimal.CpuMicrosEach(), ours.CpuMicrosEach());
    std::fflush(stdout);
}

void BenchUdp(TCombuffer& buffer, const std::string& line, int delayUs, const char* label) {
    const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const uint16_t peerPort = BoundPort(peer);
    std::atomic<bool> stop{false};
    std::thread device(AnswerDatagrams, peer, std::cref(stop), delayUs);

    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = Loopback(peerPort);
    ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);

    TComDriverUpdater& d = buffer.Driver();
    d.SetConnectionType(ctNONE);
    d.SetRawMode(true);
    d.SetRemoteIP("127.0.0.1");
    d.SetRemotePort(peerPort);
    d.SetLocalPort(FreeUdpPort());
    d.SetConnectionType(ctUDP);
    Result minimal, ours;
    if (d.Open()) {
        for (int round = 0; round < kRounds; ++round) {
            minimal.KeepBest(Measure([&] { return BlockingExchange(client, line, true); }));
            ours.KeepBest(MeasureDriver(buffer, line));
        }
    }
    d.Close();
    ::close(client);
    stop = true;
    device.join();
    ::close(peer);
    Report(label, minimal, ours);
}

void BenchTcp(TCombuffer& buffer, const std::string& line) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 2);
    const uint16_t port = BoundPort(listener);
    std::atomic<bool> stop{false};
    // Two connections, each answered by its own thread: the minimal client's and the driver's.
    std::vector<std::thread> answering;
    std::vector<int> connections;
    std::thread device([&] {
        while (!stop && connections.size() < 2) {
            if (!Readable(listener, 20))
                continue;
            const int conn = ::accept(listener, nullptr, nullptr);
            int on = 1;
            ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            connections.push_back(conn);
            answering.emplace_back(AnswerStream, conn, std::cref(stop));
        }
    });

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to = Loopback(port);
    ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);

    TComDriverUpdater& d = buffer.Driver();
    d.SetConnectionType(ctNONE);
    d.SetRawMode(true);
    d.SetRemoteIP("127.0.0.1");
    d.SetRemotePort(port);
    d.SetConnectionType(ctTCP);
    Result minimal, ours;
    if (d.Open()) {
        const auto limit = Clock::now() + std::chrono::seconds(5);
        while (!d.IsOpen() && Clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int round = 0; round < kRounds && d.IsOpen(); ++round) {
            minimal.KeepBest(Measure([&] { return BlockingExchange(client, line, false); }));
            ours.KeepBest(MeasureDriver(buffer, line));
        }
    }
    d.Close();
    ::close(client);
    stop = true;
    device.join();
    for (auto& t : answering)
        t.join();
    for (int fd : connections)
        ::close(fd);
    ::close(listener);
    Report("TCP", minimal, ours);
}

// One pseudo-terminal pair for each side (a serial device is opened exclusively).
void BenchPty(TCombuffer& buffer, const std::string& line, const std::string& folder) {
    int master[2] = {-1, -1}, slave[2] = {-1, -1};
    char name[2][256] = {};
    for (int i = 0; i < 2; ++i) {
        if (::openpty(&master[i], &slave[i], name[i], nullptr, nullptr) != 0) {
            std::printf("pty    not available\n");
            return;
        }
    }
    termios t{};
    ::tcgetattr(slave[0], &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave[0], TCSANOW, &t);
    std::atomic<bool> stop{false};
    std::thread minimalDevice(AnswerStream, master[0], std::cref(stop));
    std::thread driverDevice(AnswerStream, master[1], std::cref(stop));

    const std::string map = folder + "/devicemap";
    std::filesystem::create_directory(map);
    std::filesystem::create_symlink(name[1], map + "/COM1");
    ::setenv("UPDATER_DEVICEMAP", map.c_str(), 1);
    TComDriverUpdater& d = buffer.Driver();
    d.SetConnectionType(ctNONE);
    d.SetRawMode(true);
    d.SetComPort("COM1");
    d.SetBaudRate(115200);
    d.SetConnectionType(ctRS232);
    Result minimal, ours;
    if (d.Open()) {
        for (int round = 0; round < kRounds; ++round) {
            minimal.KeepBest(Measure([&] { return BlockingExchange(slave[0], line, false); }));
            ours.KeepBest(MeasureDriver(buffer, line));
        }
    }
    d.Close();
    stop = true;
    minimalDevice.join();
    driverDevice.join();
    for (int i = 0; i < 2; ++i) {
        ::close(slave[i]);
        ::close(master[i]);
    }
    Report("pty", minimal, ours);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1)
        gCount = std::max(1, std::atoi(argv[1]));
    if (argc > 2)
        gSeconds = std::max(0.1, std::atof(argv[2]));
    const std::string transports = argc > 3 ? argv[3] : "udp,tcp,pty,slow";
    const auto wanted = [&](const char* name) {
        return transports.find(name) != std::string::npos;
    };

    // The driver writes its trace into the current directory: keep it out of the caller's.
    std::string folder = (std::filesystem::temp_directory_path() / "roundtrip-XXXXXX").string();
    if (!::mkdtemp(folder.data()) || ::chdir(folder.c_str()) != 0)
        return 1;

    const std::string line = BuildRecord(0x1D, 0, "") + "\r";
    std::printf(
        "round trips of %zu bytes out and \".1\\r\" back, best of %d runs of at most %d "
        "in %.1f s\n",
        line.size(), kRounds, gCount, gSeconds);
    {
        TCombuffer buffer;
        if (wanted("udp"))
            BenchUdp(buffer, line, 0, "UDP");
        if (wanted("tcp"))
            BenchTcp(buffer, line);
        if (wanted("pty"))
            BenchPty(buffer, line, folder);
        if (wanted("slow")) {
            // A device that takes 2 ms to answer: what waiting costs the run thread's core.
            const int count = gCount;
            gCount = std::min(gCount, 300);
            BenchUdp(buffer, line, 2000, "slow");
            gCount = count;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
