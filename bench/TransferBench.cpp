// The speed and memory of a "Th" transfer: an image sent by the real sequencer, processor, HEX
// manager, receive buffer and driver to updater-vdev, beside a minimal blocking sender (write a
// line, read until the reply, next line) against the same virtual device over the same link,
// in the same run, alternating, each side keeping its best of the rounds.
//
// Rows:
//   delay    a device that answers after --delay-us, on each link: records/s of both sides, the
//            ratio minimal/ours (target <= 1.10) and the minimal side's absolute rate
//   baud     the pty paced as a serial wire at --baud: ours against the wire's own limit, the
//            bytes of the transfer x 10 / baud (target >= 95 %)
//   instant  a device with no time of its own, on each link: ratio and our cost per record (the
//            waiting thread's CPU time)
//   silent   the process's CPU while a run waits for a device that fell silent (target < 5 %)
//   memory   the peak memory of a transfer of a --memory-mib image against the file's size
//            (target < 3 x)
//
// The device runs as its own process, as a real device is. The minimal side's absolute rate
// is printed so that a reader can tell a fast machine from a slow one.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "comm/SocketPeer.h"
#include "platform/Text.h"
#include "programming/GestProgHEX.h"
#include "programming/IntelHex.h"
#include "script/CryptedStringList.h"
#include "sequencer/Sequenceur.h"
#include "support/VdevLink.h"
#include "support/VdevProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TSettings {
    int Kib = 256;
    int RecordBytes = 16;
    int Rounds = 3;
    int DelayUs = 100;
    int Baud = 115200;
    int BaudKib = 16;
    double SilentSeconds = 10;
    int MemoryMib = 4;
    std::string Rows = "delay,baud,instant,silent,memory";
    std::string Links = "udp,tcp,pty";
    // Which sides run: both, or one alone (to profile it without the other).
    std::string Sides = "both";
};

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

// One timed transfer: records from the first line sent to the last acknowledgement.
struct TResult {
    size_t Records = 0;
    double Seconds = 0;
    double CpuSeconds = 0;  // of the thread that sends and waits
    bool Ok = false;
    double Rate() const { return Seconds > 0 ? Records / Seconds : 0; }
    double CpuMicrosEach() const { return Records ? CpuSeconds * 1e6 / Records : 0; }
    void KeepBest(const TResult& other) {
        if (other.Ok && (!Ok || other.Rate() > Rate()))
            *this = other;
    }
};

// Writes the image: recordBytes of data a line, an address record at each 64 KiB, an end
// record. keep receives the lines when given (the minimal side sends them); records gets the
// count and the result is the file's size.
size_t WriteImage(const std::string& path, size_t bytes, int recordBytes,
                  std::vector<std::string>* keep, size_t& records) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    size_t size = 0;
    records = 0;
    const auto put = [&](const std::string& line) {
        out << line << "\r\n";
        size += line.size() + 2;
        ++records;
        if (keep)
            keep->push_back(line);
    };
    uint32_t upper = 0xFFFFFFFF;
    for (size_t offset = 0; offset < bytes; offset += static_cast<size_t>(recordBytes)) {
        if (offset >> 16 != upper) {
            upper = static_cast<uint32_t>(offset >> 16);
            put(BuildRecord(kRecExtLinear, 0, Format("%04X", upper)));
        }
        std::string data;
        for (int i = 0; i < recordBytes && offset + static_cast<size_t>(i) < bytes; ++i)
            data +=
                Format("%02X", static_cast<unsigned>((offset + static_cast<size_t>(i)) * 7 % 251));
        put(BuildRecord(kRecData, static_cast<uint16_t>(offset), data));
    }
    put(BuildRecord(kRecEndOfFile, 0, ""));
    return size;
}

// Watches the HEX manager from inside the run thread, one look per cycle after every manager
// has stepped: the first line out, the last acknowledgement, the thread's CPU between them.
class TProbe : public TGestProg {
  public:
    explicit TProbe(TGestProgHEX& hex) : hex_(hex) {}
    void Step() override {
        using S = TGestProgHEXState;
        if (!started_ && hex_.State == S::WaitLine && hex_.LineIndex == 0) {
            started_ = true;
            result_.Records = hex_.Lines.size();
            start_ = Clock::now();
            cpuStart_ = ThreadCpuSeconds();
        }
        if (started_ && hex_.LineIndex != lastLine_) {
            lastLine_ = hex_.LineIndex;
            lastMove_ = Clock::now();
        }
        if (started_ && !done_ && hex_.State == S::Finished) {
            done_ = true;
            result_.Seconds = std::chrono::duration<double>(Clock::now() - start_).count();
            result_.CpuSeconds = ThreadCpuSeconds() - cpuStart_;
            result_.Ok = Host->GetInstrOK();
        }
    }
    void Reset() override {
        TGestProg::Reset();
        started_ = false;
        done_ = false;
        lastLine_ = -1;
        result_ = {};
    }
    TResult Result() const { return result_; }
    bool Started() const { return started_; }
    // The transfer has not moved for ms (read from the main thread: a rough look is enough).
    bool StalledFor(int ms) const {
        return started_ && Clock::now() - lastMove_.load() > std::chrono::milliseconds(ms);
    }

  private:
    TGestProgHEX& hex_;
    // Written on the run thread, read on the main thread.
    std::atomic<bool> started_{false};
    bool done_ = false;
    int32_t lastLine_ = -1;
    std::atomic<Clock::time_point> lastMove_{Clock::now()};
    Clock::time_point start_;
    double cpuStart_ = 0;
    TResult result_;
};

// Serves the main thread's events (the driver's sockets) until condition holds.
void ServeUntil(const std::function<bool()>& condition) {
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    timer.start();
    if (!condition())
        loop.exec();
}

// The bench's installation, its virtual device and its sequencer.
class TBench {
  public:
    TBench(const TSettings& settings) : settings_(settings) {
        const std::string inst = Install();
        std::filesystem::create_directories(inst);
        WriteTextFile(inst + "/Product.ini", "[INFO]\r\nProductName=Bench\r\nVersion=1.00\r\n");
        TCryptedStringList dev;
        dev.Lines = {"12,bench,Bench device"};
        dev.SaveToFile(inst + "/Dev.lst", kListKey);
        TCryptedStringList rev;
        rev.Lines = {"[Components]", "Firmware=Firmware"};
        rev.SaveToFile(inst + "/Rev.lst", kListKey);
        WriteTextFile(inst + "/script.ini", "[MAIN]\r\n%a=\r\nTh=Image.hex\r\n");
        std::filesystem::create_directories(dir_ / "devicemap");
        ::setenv("UPDATER_DEVICEMAP", (dir_ / "devicemap").c_str(), 1);
    }
    ~TBench() { StopDevice(); }

    std::string Install() const { return dir_ / "inst"; }

    // Writes the image of bytes; returns the file's size. Its lines are kept for the minimal
    // side when keep is set; a large image measured for memory is not held twice.
    size_t Image(size_t bytes, bool keep = true) {
        image_.clear();
        image_.shrink_to_fit();
        return WriteImage(Install() + "/Image.hex", bytes, settings_.RecordBytes,
                          keep ? &image_ : nullptr, records_);
    }
    const std::vector<std::string>& ImageLines() const { return image_; }
    size_t Records() const { return records_; }

    bool StartDevice(TLink link, std::vector<std::string> extra) {
        StopDevice();
        std::vector<std::string> args = VdevLinkArgs(link, dir_ / "devicemap");
        args.insert(args.end(), {"--start", "monitor", "--quiet", "--flash-size", "16777216"});
        args.insert(args.end(), extra.begin(), extra.end());
        vdev_ = std::make_unique<TVdevProcess>();
        if (!vdev_->Start(args)) {
            std::printf("updater-vdev did not start: %s\n", vdev_->Error().c_str());
            return false;
        }
        link_ = link;
        WriteTextFile(Install() + "/Updater.ini", VdevLinkSettings(link, *vdev_));
        return MakeSequencer();
    }

    void StopDevice() {
        // The sequencer closes its link first; it writes its settings as it goes.
        probe_.reset();
        seq_.reset();
        if (vdev_)
            vdev_->Stop(SIGTERM);
        vdev_.reset();
    }

    // Ours: one run of the script; the probe times the transfer.
    TResult Ours() {
        if (!seq_->RequestStart())
            return {};
        ServeUntil([this] { return seq_->IsRunFinished(); });
        const std::string final = seq_->TakeFinalMessage();
        TResult r = probe_->Result();
        if (!r.Ok)
            std::printf("  our run ended: %s\n", final.c_str());
        return r;
    }

    // Starts a run and returns once its transfer has stalled (a silent device); StopRun ends it.
    bool StartStalledRun() {
        if (!seq_->RequestStart())
            return false;
        ServeUntil([this] { return probe_->StalledFor(500) || seq_->IsRunFinished(); });
        return !seq_->IsRunFinished();
    }
    void StopRun() {
        seq_->RequestStop();
        ServeUntil([this] { return seq_->IsRunFinished(); });
        seq_->TakeFinalMessage();
    }

    // The minimal side: a blocking sender on its own connection to the same device.
    TResult Minimal() {
        TResult r;
        const int fd = OpenMinimal();
        if (fd < 0)
            return r;
        if (Exchange(fd, BuildRecord(TGestProgHEX::kCmdStart, 0, "") + "\r")) {
            const auto start = Clock::now();
            const double cpu = ThreadCpuSeconds();
            r.Ok = true;
            for (const std::string& line : image_) {
                if (!Exchange(fd, line + "\r")) {
                    r.Ok = false;
                    break;
                }
            }
            r.Records = image_.size();
            r.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
            r.CpuSeconds = ThreadCpuSeconds() - cpu;
        }
        ::close(fd);
        return r;
    }

  private:
    bool MakeSequencer() {
        seq_ = std::make_unique<TSequenceur>();
        seq_->Installation().InstallDir = Install();
        if (!seq_->LoadInstallation()) {
            std::printf("installation: %s\n", seq_->TakeFinalMessage().c_str());
            return false;
        }
        TGestProgHEX* hex = nullptr;
        for (TGestProg* manager : seq_->ManagerList())
            if (auto* h = dynamic_cast<TGestProgHEX*>(manager))
                hex = h;
        probe_ = std::make_unique<TProbe>(*hex);
        seq_->AddManager(probe_.get());
        return true;
    }

    int OpenMinimal() {
        int fd = -1;
        if (link_ == TLink::Pty) {
            fd = ::open(vdev_->PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios t{};
            if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(fd, TCSANOW, &t);
            }
            return fd;
        }
        const bool udp = link_ == TLink::Udp;
        fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        if (!udp) {
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        const sockaddr_in to =
            Loopback(static_cast<uint16_t>(udp ? vdev_->UdpPort() : vdev_->TcpPort()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Writes the line and reads until the reply's CR; a refused line is sent again.
    bool Exchange(int fd, const std::string& line) {
        for (;;) {
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                return false;
            std::string got;
            while (got.find('\r') == std::string::npos) {
                if (!Readable(fd, 10000))
                    return false;
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                got.append(buffer, static_cast<size_t>(n));
            }
            if (got.find(".1\r") != std::string::npos)
                return true;
            if (got.find(".0\r") == std::string::npos)
                return false;
        }
    }

    const TSettings& settings_;
    TempDir dir_;
    std::vector<std::string> image_;
    size_t records_ = 0;
    TLink link_ = TLink::Udp;
    std::unique_ptr<TVdevProcess> vdev_;
    std::unique_ptr<TSequenceur> seq_;
    std::unique_ptr<TProbe> probe_;
};

// Both sides, alternating, each keeping its best.
void Compare(TBench& bench, const TSettings& s, TResult& minimal, TResult& ours) {
    for (int round = 0; round < s.Rounds; ++round) {
        if (s.Sides != "ours")
            minimal.KeepBest(bench.Minimal());
        if (s.Sides != "minimal")
            ours.KeepBest(bench.Ours());
    }
}

void PrintPair(const char* row, TLink link, const TResult& minimal, const TResult& ours) {
    const double ratio = ours.Rate() > 0 ? minimal.Rate() / ours.Rate() : 0;
    std::printf(
        "%-8s %-4s minimal %8.0f rec/s   ours %8.0f rec/s   ratio %5.2f   cpu per record: "
        "minimal %5.1f us, ours %5.1f us\n",
        row, LinkName(link), minimal.Rate(), ours.Rate(), ratio, minimal.CpuMicrosEach(),
        ours.CpuMicrosEach());
    std::fflush(stdout);
}

std::vector<TLink> Links(const std::string& wanted) {
    std::vector<TLink> links;
    for (TLink link : {TLink::Udp, TLink::Tcp, TLink::Pty})
        if (wanted.find(LinkName(link)) != std::string::npos)
            links.push_back(link);
    return links;
}

void DelayRows(TBench& bench, const TSettings& s, int delayUs, const char* row) {
    bench.Image(static_cast<size_t>(s.Kib) * 1024);
    for (TLink link : Links(s.Links)) {
        std::vector<std::string> extra;
        if (delayUs > 0)
            extra = {"--reply-delay", std::to_string(delayUs)};
        if (!bench.StartDevice(link, extra))
            continue;
        TResult minimal, ours;
        Compare(bench, s, minimal, ours);
        bench.StopDevice();
        PrintPair(row, link, minimal, ours);
    }
}

void BaudRow(TBench& bench, const TSettings& s) {
    bench.Image(static_cast<size_t>(s.BaudKib) * 1024);
    if (!bench.StartDevice(TLink::Pty, {"--baud", std::to_string(s.Baud)}))
        return;
    TResult minimal, ours;
    Compare(bench, s, minimal, ours);
    bench.StopDevice();
    // Each line and its CR out, ".1" CR back, ten bits a byte.
    size_t bytes = 0;
    for (const std::string& line : bench.ImageLines())
        bytes += line.size() + 1 + 3;
    const double wireSeconds = bytes * 10.0 / s.Baud;
    const double wireRate = bench.ImageLines().size() / wireSeconds;
    std::printf(
        "baud     pty  %d baud: wire limit %.0f rec/s (%zu bytes in %.2f s)   minimal %.0f rec/s "
        "(%.1f %%)   ours %.0f rec/s (%.1f %% of the wire limit)\n",
        s.Baud, wireRate, bytes, wireSeconds, minimal.Rate(), 100.0 * minimal.Rate() / wireRate,
        ours.Rate(), 100.0 * ours.Rate() / wireRate);
    std::fflush(stdout);
}

void SilentRow(TBench& bench, const TSettings& s) {
    bench.Image(static_cast<size_t>(s.Kib) * 1024, false);
    if (!bench.StartDevice(TLink::Udp, {"--silent-after", "200"}))
        return;
    if (!bench.StartStalledRun()) {
        std::printf("silent   the run ended instead of waiting\n");
        return;
    }
    // The main thread only serves the driver meanwhile, as the program's window would.
    const double cpu = ProcessCpuSeconds();
    const auto start = Clock::now();
    {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(s.SilentSeconds * 1000), &loop, [&] { loop.quit(); });
        loop.exec();
    }
    const double used = ProcessCpuSeconds() - cpu;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bench.StopRun();
    bench.StopDevice();
    std::printf(
        "silent   udp  a run waiting for a silent device: %.3f s of CPU in %.1f s = %.2f %% "
        "of one core\n",
        used, seconds, 100.0 * used / seconds);
    std::fflush(stdout);
}

void MemoryRow(TBench& bench, const TSettings& s) {
    const size_t fileSize = bench.Image(static_cast<size_t>(s.MemoryMib) << 20, false);
    if (!bench.StartDevice(TLink::Udp, {}))
        return;
    // The peak is measured from here: what the run before it held does not count.
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = StatusKb("VmRSS");
    const TResult r = bench.Ours();
    const long peak = StatusKb("VmHWM");
    bench.StopDevice();
    const double mib = 1024.0 * 1024.0;
    std::printf(
        "memory   udp  %d MiB image, %zu records, HEX file %.1f MiB: peak RSS %.1f MiB (%.2f x the "
        "file), of which the transfer %.1f MiB (%.2f x the file); %.0f rec/s%s\n",
        s.MemoryMib, bench.Records(), fileSize / mib, peak * 1024.0 / mib, peak * 1024.0 / fileSize,
        (peak - before) * 1024.0 / mib, (peak - before) * 1024.0 / fileSize, r.Rate(),
        r.Ok ? "" : " (the run failed)");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TSettings s;
    CLI::App cli{"Speed and memory of an image transfer against updater-vdev", "transfer_bench"};
    cli.add_option("--kib", s.Kib, "image size of the delay, instant and silent rows (1024: 1 MiB)")
        ->check(CLI::Range(1, 16384));
    cli.add_option("--record-bytes", s.RecordBytes, "data bytes a record")
        ->check(CLI::Range(1, 255));
    cli.add_option("--rounds", s.Rounds, "rounds a side; its best counts")
        ->check(CLI::Range(1, 20));
    cli.add_option("--delay-us", s.DelayUs, "the device's time per record of the delay row")
        ->check(CLI::Range(0, 100000));
    cli.add_option("--baud", s.Baud, "wire speed of the baud row")->check(CLI::Range(300, 4000000));
    cli.add_option("--baud-kib", s.BaudKib, "image size of the baud row")
        ->check(CLI::Range(1, 16384));
    cli.add_option("--silent-seconds", s.SilentSeconds, "how long the silent row measures")
        ->check(CLI::Range(1.0, 600.0));
    cli.add_option("--memory-mib", s.MemoryMib, "image size of the memory row (16: the full size)")
        ->check(CLI::Range(1, 16));
    cli.add_option("--rows", s.Rows, "rows to run: delay,baud,instant,silent,memory");
    cli.add_option("--links", s.Links, "links of the delay and instant rows: udp,tcp,pty");
    cli.add_option("--sides", s.Sides,
                   "sides of the delay, baud and instant rows: both, ours or minimal")
        ->check(CLI::IsMember({"both", "ours", "minimal"}));
    CLI11_PARSE(cli, argc, argv);

    // updater-vdev is found beside the bench in the build tree unless the caller says where.
    ::setenv("UPDATER_TEST_TOOLS", UPDATER_TOOLS_DIR, 0);
    // The driver writes its trace into the current directory: keep it out of the caller's.
    TempDir cwd;
    if (::chdir(cwd.path().c_str()) != 0)
        return 1;

    std::printf(
        "transfer_bench: %d KiB images of %d-byte records (%d for the baud row, %d MiB for "
        "memory), best of %d rounds a side, %u cores\n",
        s.Kib, s.RecordBytes, s.BaudKib, s.MemoryMib, s.Rounds,
        std::thread::hardware_concurrency());
    std::fflush(stdout);
    {
        TBench bench(s);
        const auto wanted = [&](const char* row) { return s.Rows.find(row) != std::string::npos; };
        if (wanted("delay"))
            DelayRows(bench, s, s.DelayUs, Format("%dus", s.DelayUs).c_str());
        if (wanted("baud"))
            BaudRow(bench, s);
        if (wanted("instant"))
            DelayRows(bench, s, 0, "instant");
        if (wanted("silent"))
            SilentRow(bench, s);
        if (wanted("memory"))
            MemoryRow(bench, s);
    }
    if (::chdir("/") != 0)
        return 1;
    return 0;
}
