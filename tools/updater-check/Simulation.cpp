/*
 * Runs the installed program against updater-vdev, one simulated device per type and revision,
 * several at a time, and turns each run's exit, output files and device summary into a TResult.
 * Run creates a temporary work root and gives each device its own folder holding a copy of the
 * installation. It polls active runs every 20 ms and starts new ones while fewer than Jobs are
 * active. Each TRun moves from WaitPort to Running to Done: Start launches the device, Poll waits
 * for its port file, StartProgram writes settings and launches the program, and Finish stops the
 * device and classifies the outcome. Callers follow along through OnResult, OnProgress and
 * Interrupted.
 */
#include "Simulation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "sequencer/RunMessages.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// The device must write its port file within 30 s of being started.
constexpr auto kReadyBound = std::chrono::seconds(30);
constexpr auto kPollPause = std::chrono::milliseconds(20);
// With polls about 20 ms apart, progress is reported about every tenth pass.
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
// Used both when waiting for the device after SIGINT and when terminating the program.
constexpr int kStopGraceMs = 5000;

std::string ReadFile(const std::string& path) {
    std::string text;
    ReadWholeFile(path, text);
    return text;
}

std::vector<std::string> TextLines(const std::string& text) {
    // Trailing empty lines are dropped, so back() is the last line that was actually printed.
    std::vector<std::string> lines = SplitLines(text);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// A UDP port of 127.0.0.1 that nothing holds at this moment, for the program's own end.
int FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

}  // namespace

struct TSimulation::TRun {
    enum class TPhase { WaitPort, Running, Done };

    TResult Result;
    std::string Folder;  // this device's work folder
    std::string Inst;    // the copy of the installation, with the program in it
    TChildProcess Device;
    TChildProcess Program;
    TPhase Phase = TPhase::WaitPort;
    TClock::time_point Started;
    // Holds the readiness bound while in WaitPort and the program's TimeoutSeconds while Running.
    TClock::time_point Deadline;
    bool TimedOut = false;

    // Sets the phase to Done directly. Finish then sees that the program never ran and leaves
    // Outcome and Message as set here.
    void NotStarted(const std::string& why) {
        Result.Outcome = "not-started";
        Result.Message = why;
        Phase = TPhase::Done;
    }
};

TSimulation::TSimulation(std::string installDir, TOptions options)
    : installDir_(std::move(installDir)), options_(std::move(options)) {}

// Removes the work root only when Run did not get to remove and clear it itself.
TSimulation::~TSimulation() {
    if (!workRoot_.empty()) {
        std::error_code ec;
        fs::remove_all(workRoot_, ec);
    }
}

std::vector<TSimulation::TResult> TSimulation::Run(const std::vector<TChecker::TDevice>& devices) {
    // The program chooses Qt's offscreen platform by itself when there is no display; a
    // display of this session must not open windows for a dry run.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    std::string root = options_.WorkRoot;
    if (root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        root = tmp && *tmp ? tmp : "/tmp";
    }
    // mkdtemp replaces the XXXXXX in place, and pattern.data() is writable since C++17.
    std::string pattern = JoinPath(root, "updater-check-XXXXXX");
    std::vector<TResult> results(devices.size());
    // Without a work root no device can start, so each result gets its type, revision and a
    // "not-started" outcome.
    if (!::mkdtemp(pattern.data())) {
        for (size_t i = 0; i < devices.size(); ++i) {
            results[i].Type = devices[i].Type;
            results[i].Revision = devices[i].Revision;
            results[i].Outcome = "not-started";
            results[i].Message = "cannot create a work folder in " + root;
        }
        return results;
    }
    workRoot_ = pattern;

    std::vector<std::unique_ptr<TRun>> runs;
    for (const auto& device : devices) {
        auto run = std::make_unique<TRun>();
        run->Result.Type = device.Type;
        run->Result.Revision = device.Revision;
        // For example, type 3 at revision 2 gets the folder "type3-rev2".
        run->Folder = JoinPath(workRoot_, Format("type%u-rev%d", unsigned{device.Type},
                                                 static_cast<int>(device.Revision)));
        run->Inst = JoinPath(run->Folder, "installation");
        runs.push_back(std::move(run));
    }
    // A Jobs value below 1 is treated as 1.
    const size_t jobs = static_cast<size_t>(std::max(1, options_.Jobs));
    size_t next = 0, done = 0;
    std::vector<size_t> active;
    auto lastProgress = TClock::now();
    // Each index is concluded exactly once: when Start fails, when Poll reports Done, or on
    // interruption.
    const auto conclude = [&](size_t index) {
        results[index] = runs[index]->Result;
        ++done;
        if (OnResult)
            OnResult(results[index]);
    };
    while (done < runs.size()) {
        if (Interrupted && Interrupted()) {
            // Runs already started are stopped, and runs not yet started are only marked, since
            // they have no processes.
            for (const size_t index : active) {
                Interrupt(*runs[index]);
                conclude(index);
            }
            active.clear();
            for (; next < runs.size(); ++next) {
                runs[next]->Result.Outcome = "interrupted";
                conclude(next);
            }
            break;
        }
        while (active.size() < jobs && next < runs.size()) {
            TRun& run = *runs[next];
            // A failed Start has already set the phase to Done through NotStarted, so the run is
            // concluded at once.
            if (Start(run))
                active.push_back(next);
            else
                conclude(next);
            ++next;
        }
        for (size_t i = 0; i < active.size();) {
            if (Poll(*runs[active[i]])) {
                conclude(active[i]);
                // i is not advanced after erasing, because the next run has moved into slot i.
                active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (OnProgress && TClock::now() - lastProgress >= kProgressEvery) {
            lastProgress = TClock::now();
            std::vector<TProgress> progress;
            for (const size_t index : active) {
                const TRun& run = *runs[index];
                TProgress p;
                p.Type = run.Result.Type;
                p.Revision = run.Result.Revision;
                // Only a running program has elapsed time and a last output line; a run still
                // waiting for its port reports neither.
                if (run.Phase == TRun::TPhase::Running) {
                    p.Seconds = SecondsSince(run.Started);
                    const auto lines = TextLines(ReadFile(JoinPath(run.Folder, "program.out")));
                    if (!lines.empty())
                        p.LastLine = lines.back();
                }
                progress.push_back(p);
            }
            OnProgress(progress);
        }
        // Skips the pause after the last run concludes.
        if (done < runs.size())
            std::this_thread::sleep_for(kPollPause);
    }
    std::error_code ec;
    fs::remove_all(workRoot_, ec);
    workRoot_.clear();
    return results;
}

bool TSimulation::Start(TRun& run) {
    const TResult& r = run.Result;
    // updater-vdev is given the type as a number and plays only types 1 to 255.
    if (r.Type < 1 || r.Type > 255) {
        run.NotStarted("updater-vdev plays device types 1 to 255 only");
        return false;
    }
    std::error_code ec;
    fs::create_directories(run.Folder, ec);
    // fs::copy clears ec on success, so ec here reflects the copy. copy_symlinks copies links as
    // links rather than what they point to.
    fs::copy(installDir_, run.Inst, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             ec);
    if (ec) {
        run.NotStarted("cannot copy the installation: " + ec.message());
        return false;
    }
    // The installation folder is the folder of the program file.
    const std::string program = JoinPath(run.Inst, "updater");
    fs::remove(program, ec);
    // A hard link is tried first, and a copy is made if the link fails, for example across file
    // systems.
    fs::create_hard_link(options_.Program, program, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(options_.Program, program, ec);
    }
    if (ec) {
        run.NotStarted("cannot place the program in the installation: " + ec.message());
        return false;
    }

    // The link port is given as 0. StartProgram reads the real port back from the ports file. The
    // flash base is passed as upper-case hex without a prefix.
    std::vector<std::string> argv = {
        options_.Vdev,
        options_.Link == TLink::Tcp ? "--tcp" : "--udp",
        "0",
        "--type",
        std::to_string(r.Type),
        "--revision",
        std::to_string(r.Revision),
        "--flash-base",
        Format("%X", options_.Flash.Base),
        "--flash-size",
        std::to_string(options_.Flash.Size),
        "--port-file",
        JoinPath(run.Folder, "ports"),
        "--log",
        JoinPath(run.Folder, "device.log"),
    };
    // A RAM map is passed only when the installation copy contains RamMapping.ini.
    const std::string ramMap = JoinPath(run.Inst, "RamMapping.ini");
    if (FileExists(ramMap)) {
        argv.push_back("--ram-map");
        argv.push_back(ResolvePath(ramMap));
    }
    TChildProcess::TStartOptions output;
    output.Stdout = JoinPath(run.Folder, "device.out");
    output.Stderr = JoinPath(run.Folder, "device.err");
    std::string error;
    if (!run.Device.Start(argv, &error, output)) {
        run.NotStarted("updater-vdev could not be started: " + error);
        return false;
    }
    run.Started = TClock::now();
    run.Deadline = run.Started + kReadyBound;
    run.Phase = TRun::TPhase::WaitPort;
    return true;
}

bool TSimulation::StartProgram(TRun& run) {
    const std::string kind = options_.Link == TLink::Tcp ? "tcp" : "udp";
    std::string port;
    for (const std::string& line : TextLines(ReadFile(JoinPath(run.Folder, "ports"))))
        if (line.compare(0, kind.size() + 1, kind + " ") == 0)
            port = line.substr(kind.size() + 1);
    if (port.empty()) {
        run.NotStarted("updater-vdev told no " + kind + " port");
        return false;
    }
    // TCP always uses local port 10500, while UDP takes a port that is free at this moment, so
    // parallel UDP runs differ.
    const int localPort = options_.Link == TLink::Udp ? FreeUdpPort() : 10500;
    const std::string settings = JoinPath(run.Folder, "settings.ini");
    // The settings are written with CRLF line ends. ConType is 3 for TCP and 2 for UDP.
    const std::string text = Format(
        "[Config]\r\nCOMPort=COM1\r\nConType=%d\r\nRemoteIP=127.0.0.1\r\nRemotePort=%s\r\n"
        "LocalPort=%d\r\nReplyTimeout=%d\r\n",
        options_.Link == TLink::Tcp ? 3 : 2, port.c_str(), localPort, options_.ReplyTimeoutSeconds);
    std::string error;
    if (!WriteFileAtomically(settings, text, &error)) {
        run.NotStarted("cannot write the settings file: " + error);
        return false;
    }
    TChildProcess::TStartOptions output;
    output.Stdout = JoinPath(run.Folder, "program.out");
    output.Stderr = JoinPath(run.Folder, "program.err");
    output.WorkingDir = run.Folder;
    std::vector<std::string> argv = {JoinPath(run.Inst, "updater")};
    if (!options_.Script.empty()) {
        const std::string inside = installDir_ + "/";
        // A script under the installation is redirected into this run's copy, so
        // "<installDir>/a/b.ini" becomes "<Inst>/a/b.ini". Any other path is passed as given.
        argv.push_back(options_.Script.compare(0, inside.size(), inside) == 0
                           ? JoinPath(run.Inst, options_.Script.substr(inside.size()))
                           : options_.Script);
    }
    argv.insert(argv.end(), {"-s", "-x", "-c=" + settings});
    if (!run.Program.Start(argv, &error, output)) {
        run.NotStarted("the program could not be started: " + error);
        return false;
    }
    run.Started = TClock::now();
    run.Deadline = run.Started + std::chrono::seconds(options_.TimeoutSeconds);
    run.Phase = TRun::TPhase::Running;
    return true;
}

bool TSimulation::Poll(TRun& run) {
    switch (run.Phase) {
        case TRun::TPhase::WaitPort:
            // Waits until the port file exists.
            if (::access(JoinPath(run.Folder, "ports").c_str(), F_OK) == 0) {
                // The port file appears whole, once every endpoint is open.
                if (!StartProgram(run))
                    Finish(run);
            } else if (run.Device.Poll()) {
                const auto lines = TextLines(ReadFile(JoinPath(run.Folder, "device.err")));
                run.NotStarted("updater-vdev ended at once" +
                               (lines.empty() ? std::string() : ": " + lines.front()));
                Finish(run);
            } else if (TClock::now() > run.Deadline) {
                run.NotStarted("updater-vdev did not get ready");
                Finish(run);
            }
            break;
        case TRun::TPhase::Running:
            if (run.Program.Poll()) {
                Finish(run);
            } else if (TClock::now() > run.Deadline) {
                // TimedOut is set before Finish, which reads it to choose the "timed-out" outcome.
                run.TimedOut = true;
                run.Program.Terminate(kStopGraceMs);
                Finish(run);
            }
            break;
        case TRun::TPhase::Done:
            break;
    }
    return run.Phase == TRun::TPhase::Done;
}

// Finish classifies the run first, and the "interrupted" outcome then overrides whatever it set.
void TSimulation::Interrupt(TRun& run) {
    if (run.Program.Running())
        run.Program.Terminate(kStopGraceMs);
    Finish(run);
    run.Result.Outcome = "interrupted";
}

void TSimulation::Finish(TRun& run) {
    TResult& r = run.Result;
    // Only a run whose program was started has a duration and program output to read.
    const bool ran = run.Phase == TRun::TPhase::Running;
    if (ran)
        r.Seconds = SecondsSince(run.Started);
    run.Phase = TRun::TPhase::Done;
    // The device tells its flash checksum in the summary it prints when it is ended.
    if (run.Device.Running()) {
        run.Device.Kill(SIGINT);
        if (!run.Device.Wait(kStopGraceMs))
            run.Device.Terminate(1000);
    }
    const std::string summary = ReadFile(JoinPath(run.Folder, "device.out"));
    const size_t at = summary.find("flash checksum ");
    if (at != std::string::npos)
        r.FlashChecksum = summary.substr(at + 15, 4);
    if (!ran)
        return;

    r.StatusLines = TextLines(ReadFile(JoinPath(run.Folder, "program.out")));
    const std::vector<std::string> errors =
        TextLines(ReadFile(JoinPath(run.Folder, "program.err")));
    // By default the message is the last status line, or empty when the program printed none.
    r.Message = r.StatusLines.empty() ? std::string() : r.StatusLines.back();
    if (run.TimedOut) {
        r.Outcome = "timed-out";
        r.Message = Format("no end after %d s (last status line: %s)", options_.TimeoutSeconds,
                           r.Message.c_str());
        return;
    }
    if (run.Program.TermSignal() != 0) {
        r.Outcome = "crashed";
        r.Message = Format("the program was ended by signal %d", run.Program.TermSignal());
        return;
    }
    // Exit 0 counts as completed only when the last status line equals kCompletedText; otherwise
    // it is "ended-early". Exits 2 to 4 are "not-started" and report the first error line. Any
    // other code is "failed".
    switch (run.Program.ExitCode()) {
        case 0:
            r.Outcome = r.Message == kCompletedText ? "completed" : "ended-early";
            break;
        case 1:
            r.Outcome = "failed";
            break;
        case 5:
            r.Outcome = "stopped";
            break;
        case 2:
        case 3:
        case 4:
            r.Outcome = "not-started";
            if (!errors.empty())
                r.Message = errors.front();
            break;
        default:
            r.Outcome = "failed";
            break;
    }
    // Any outcome still without a message takes the first line of the program's error output.
    if (r.Message.empty() && !errors.empty())
        r.Message = errors.front();
}
