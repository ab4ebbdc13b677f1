// fleet_bench: updater-fleet updating eight devices at once against one device alone, with the
// same work per device: each device is its own updater-vdev on UDP that answers every line
// --delay-us after it came (a device with a time of its own), and each run synchronises with it
// and programs the same 128 KiB image (the demo's VP-14 firmware), then checks its checksum.
//
// Each round times one updater-fleet run of one device, then one of eight, from the start of
// updater-fleet to its end (the programs' start-up included); the best of the rounds counts.
// Prints both times, the ratio (target <= 1.3 on a 2-core machine), the single device's
// absolute rate in image lines a second, and the CPU time that updater-fleet and its programs
// used, per device.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/ChildProcess.h"
#include "support/VdevProcess.h"

namespace {

// The lines of the demo's Dev14/Firmware.hex that the run sends (data, address and end records).
constexpr const char kImage[] = "Dev14\\Firmware.hex";
constexpr const char kScript[] =
    "[MAIN]\r\n"
    ";1=fleet_bench: a 128 KiB image\r\n"
    "%a=\r\n"
    "Th=Dev14\\Firmware.hex\r\n"
    "Ke=F33C\r\n"
    "N=\r\n";

struct TSettings {
    int Devices = 8;
    int Rounds = 3;
    int DelayUs = 2000;
};

struct TResult {
    double Seconds = 0;
    double CpuSeconds = 0;  // updater-fleet and its programs
};

double CpuOfChildren() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

size_t LinesOf(const std::string& path) {
    const std::string text = ReadTextFile(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class TBench {
  public:
    explicit TBench(const TSettings& settings) : settings_(settings) {
        std::filesystem::copy(UPDATER_DEMO_DIR, inst_.path(),
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(UPDATER_PROGRAM, inst_ / "updater");
        WriteTextFile(inst_ / "script.ini", kScript);
        // Private slots and device map, no registry, no display: as on a headless line.
        ::setenv("UPDATER_MAILSLOTS", (dir_ / "slots").c_str(), 1);
        ::setenv("UPDATER_DEVICEMAP", (dir_ / "devicemap").c_str(), 1);
        ::setenv("UPDATER_REGISTRY", (dir_ / "none.reg").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }

    size_t ImageLines() const { return LinesOf(inst_ / "Dev14/Firmware.hex"); }

    // One updater-fleet run over that many fresh devices; false when a device did not complete.
    bool Run(int devices, TResult& result) {
        std::vector<std::unique_ptr<TVdevProcess>> vdevs;
        std::string list;
        for (int i = 0; i < devices; ++i) {
            vdevs.push_back(std::make_unique<TVdevProcess>());
            if (!vdevs.back()->Start({"--udp", "0", "--type", "14", "--reply-delay",
                                      std::to_string(settings_.DelayUs), "--ram-map",
                                      inst_ / "RamMapping.ini", "--quiet"})) {
                std::printf("updater-vdev did not start: %s\n", vdevs.back()->Error().c_str());
                return false;
            }
            list += "device-" + std::to_string(i + 1) + " udp:127.0.0.1:" +
                    std::to_string(vdevs.back()->UdpPort()) + "\n";
        }
        WriteTextFile(dir_ / "devices.txt", list);

        TChildProcess::TStartOptions output;
        output.Stdout = dir_ / "fleet.out";
        output.Stderr = dir_ / "fleet.err";
        const double cpuBefore = CpuOfChildren();
        const auto start = std::chrono::steady_clock::now();
        TChildProcess fleet;
        std::string error;
        if (!fleet.Start({UPDATER_FLEET_BINARY, "--records", dir_ / "records", "--work",
                          dir_ / "work", dir_ / "devices.txt", inst_.path()},
                         &error, output)) {
            std::printf("%s\n", error.c_str());
            return false;
        }
        fleet.Wait(-1);
        result.Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.CpuSeconds = CpuOfChildren() - cpuBefore;
        for (auto& vdev : vdevs)
            vdev->Stop(SIGINT);
        if (fleet.TermSignal() != 0 || fleet.ExitCode() != 0) {
            std::printf("updater-fleet did not complete every device (exit %d):\n%s%s\n",
                        fleet.ExitCode(), ReadTextFile(dir_ / "fleet.out").c_str(),
                        ReadTextFile(dir_ / "fleet.err").c_str());
            return false;
        }
        return true;
    }

  private:
    TSettings settings_;
    TempDir dir_;
    TempDir inst_;
};

}  // namespace

int main(int argc, char** argv) {
    TSettings s;
    CLI::App cli{"updater-fleet: many devices at once against one alone", "fleet_bench"};
    cli.add_option("--devices", s.Devices, "devices at once (default 8)")->check(CLI::Range(2, 64));
    cli.add_option("--rounds", s.Rounds, "rounds; the best of each side counts (default 3)")
        ->check(CLI::Range(1, 100));
    cli.add_option("--delay-us", s.DelayUs, "each device's reply delay (default 2000)")
        ->check(CLI::Range(0, 1000000));
    CLI11_PARSE(cli, argc, argv);
    ::setenv("UPDATER_TEST_TOOLS", UPDATER_TOOLS_DIR, 0);
    // The programs run in updater-fleet's work folder; nothing lands in the caller's.
    TempDir cwd;
    if (::chdir(cwd.path().c_str()) != 0)
        return 1;

    TBench bench(s);
    const size_t lines = bench.ImageLines();
    std::printf("fleet_bench: %d devices at once against one alone; each updater-vdev on UDP "
                "answers %d us after a line; each run: synchronise, program %s (128 KiB, %zu "
                "lines), check its checksum; %d rounds, best of each side\n",
                s.Devices, s.DelayUs, kImage, lines, s.Rounds);
    TResult bestOne{1e9, 0}, bestMany{1e9, 0};
    for (int round = 1; round <= s.Rounds; ++round) {
        TResult one, many;
        if (!bench.Run(1, one) || !bench.Run(s.Devices, many))
            return 1;
        std::printf("round %d  one device %6.2f s   %d devices %6.2f s   ratio %.2f\n", round,
                    one.Seconds, s.Devices, many.Seconds, many.Seconds / one.Seconds);
        std::fflush(stdout);
        if (one.Seconds < bestOne.Seconds)
            bestOne = one;
        if (many.Seconds < bestMany.Seconds)
            bestMany = many;
    }
    const double ratio = bestMany.Seconds / bestOne.Seconds;
    std::printf("best     one device %6.2f s (%.0f image lines/s)   %d devices %6.2f s   ratio "
                "%.2f (target <= 1.30)\n",
                bestOne.Seconds, static_cast<double>(lines) / bestOne.Seconds, s.Devices,
                bestMany.Seconds, ratio);
    std::printf("cpu      one device %.2f s   %d devices %.2f s (%.2f s a device); updater-fleet "
                "and its programs\n",
                bestOne.CpuSeconds, s.Devices, bestMany.CpuSeconds,
                bestMany.CpuSeconds / s.Devices);
    return 0;
}
