// updater-peer: the program's side of the remote-control channel for the tests of
// updater-remote, built on the real TUpdaterControl with the side flag set. It behaves like the
// program's main window in remote mode: answers Start (starts or stops a run) and Quit, sends
// both bars every 100 ms, each status line as a text record, the end-of-run record and, in
// silent mode, the final text after it. The run itself is a script given with --step:
//
//   status TEXT          post a status line
//   progress BAR PCT     set bar 0 (transfer) or 1 (components) to PCT percent
//   tick                 wait until the next 100 ms tick has sent the bars
//   stall                post nothing more until stopped (a silent device)
//   end completed        end with "Program operation completed"
//   end failed TEXT      end with TEXT as a failure that sets the exit code 1
//   end error TEXT       end with TEXT as a failure that leaves the exit code alone
//
// A run stopped by Start, or by SIGINT, SIGTERM or SIGHUP (taken as its Quit button, as the
// program takes them), ends the process with the --stopped-exit code. With --mute-end the
// end of a run sends nothing (its last status lines, the end record, the final text), as if
// a controller had lost those records.
//
// What it receives and does goes to the --log file, one line each: "ready" once the welcome
// line has gone out, then "record 4", "step 2", "signal 15" and so on.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "remote/RemoteIndex.h"
#include "remote/UpdaterControl.h"

namespace {

const char kWelcome[] = "Click on button START to begin program operation";
const char kCompleted[] = "Program operation completed";
const char kAborted[] = "Process aborted by user.";
const char kCheckSettings[] = "Please check communication settings.";

int signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(signalPipe[1], &byte, 1);
}

class TPeer {
  public:
    bool Silent = false;
    bool AutoStart = false;
    bool RefuseStart = false;
    bool MuteEnd = false;
    int StoppedExit = 0;
    std::vector<std::string> Steps;
    std::string LogPath;

    bool Open(uint8_t index) {
        control_.SetIndex(index);
        control_.SetSide(true);
        control_.OpenPeer();  // a controller that is not listening yet still hears us later
        control_.OnRecord = [this](TUpdaterControl&, uint8_t type, uint8_t, const uint8_t*,
                                   uint16_t) { OnRecord(type); };
        if (!control_.Start()) {
            std::fprintf(stderr, "updater-peer: %s\n", control_.Error().c_str());
            return false;
        }
        PostStatus(kWelcome);
        Log("ready");
        QObject::connect(&tick_, &QTimer::timeout, &tick_, [this] { Tick(); });
        QObject::connect(&stepper_, &QTimer::timeout, &stepper_, [this] { StepRun(); });
        tick_.start(100);
        stepper_.start(10);
        if (AutoStart)
            QTimer::singleShot(0, &tick_, [this] { ClickStart(); });
        return true;
    }
    int ExitCode() const { return exitCode_; }
    // The program's Quit on a signal: a run in progress is stopped first.
    void Signal(int signal) {
        Log("signal " + std::to_string(signal));
        if (running_)
            ClickStart();
        quitAfterEnd_ = true;
        if (!finished_)
            Quit();
    }

  private:
    void Log(const std::string& line) {
        if (LogPath.empty())
            return;
        std::ofstream(LogPath, std::ios::app) << line << "\n";
    }

    void PostStatus(const std::string& text) {
        if (!(MuteEnd && muted_))
            control_.SendText(text);
    }

    void OnRecord(uint8_t type) {
        Log("record " + std::to_string(type));
        if (type == kRemoteStart || type == kRemoteStartToo)
            ClickStart();
        else if (type == kRemoteQuit)
            Quit();
    }

    void Quit() {
        QTimer::singleShot(0, &tick_, [this] { QCoreApplication::exit(exitCode_); });
    }

    void ClickStart() {
        if (running_) {
            muted_ = true;
            PostStatus(kAborted);
            aborted_ = true;
            exitCode_ = StoppedExit;
            EndRun(kAborted);
            return;
        }
        if (RefuseStart) {
            PostStatus(kCheckSettings);
            return;
        }
        running_ = true;
        muted_ = false;
        aborted_ = false;
        stalled_ = false;
        awaitTick_ = false;
        next_ = 0;
    }

    void EndRun(const std::string& finalMessage) {
        running_ = false;
        finished_ = true;
        finalMessage_ = finalMessage;
        bars_[0] = bars_[1] = 0;
    }

    void StepRun() {
        while (running_ && !stalled_ && !awaitTick_ && next_ < Steps.size()) {
            const std::string step = Steps[next_++];
            Log("step " + std::to_string(next_));
            const size_t blank = step.find(' ');
            const std::string verb = step.substr(0, blank);
            const std::string rest = blank == std::string::npos ? "" : step.substr(blank + 1);
            if (verb == "status") {
                PostStatus(rest);
            } else if (verb == "progress") {
                const size_t space = rest.find(' ');
                bars_[std::stoi(rest.substr(0, space)) ? 1 : 0] = std::stoi(rest.substr(space));
            } else if (verb == "tick") {
                awaitTick_ = true;
            } else if (verb == "stall") {
                stalled_ = true;
            } else if (verb == "end") {
                const size_t space = rest.find(' ');
                const std::string how = rest.substr(0, space);
                const std::string text = space == std::string::npos ? "" : rest.substr(space + 1);
                muted_ = true;
                if (how == "completed") {
                    PostStatus(kCompleted);
                    EndRun(kCompleted);
                } else {
                    if (!text.empty())
                        PostStatus(text);
                    if (how == "failed")
                        exitCode_ = 1;
                    EndRun(text);
                }
            }
        }
    }

    // The main window's tick: end of run first, then both bars.
    void Tick() {
        bool quit = false;
        if (!running_ && finished_) {
            finished_ = false;
            if (!MuteEnd) {
                control_.SendEvent(kRemoteEndOfRun);
                if (!aborted_ && Silent)
                    control_.SendText(finalMessage_);
            }
            quit = AutoStart || quitAfterEnd_;
        }
        control_.SendProgress(0, static_cast<uint8_t>(bars_[0]));
        control_.SendProgress(1, static_cast<uint8_t>(bars_[1]));
        awaitTick_ = false;
        if (quit)
            Quit();
    }

    TUpdaterControl control_;
    QTimer tick_, stepper_;
    bool running_ = false, finished_ = false, aborted_ = false, stalled_ = false;
    bool muted_ = false, quitAfterEnd_ = false;
    bool awaitTick_ = false;
    size_t next_ = 0;
    int bars_[2] = {0, 0};
    std::string finalMessage_;
    int exitCode_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The program's side of the remote-control channel, for tests."};
    int index = 1;
    int exitAtOnce = -1;
    TPeer peer;
    std::string indexText = "1";
    app.add_option("-r", indexText)->transform([](std::string v) {
        return v.empty() || v[0] != '=' ? v : v.substr(1);
    });
    app.add_flag("-s", peer.Silent);
    app.add_flag("-x", peer.AutoStart);
    app.add_flag("--refuse-start", peer.RefuseStart);
    app.add_flag("--mute-end", peer.MuteEnd);
    app.add_option("--stopped-exit", peer.StoppedExit, "exit code after a stopped run");
    app.add_option("--step", peer.Steps);
    app.add_option("--log", peer.LogPath);
    app.add_option("--exit-code", exitAtOnce, "end at once with this code (a bad installation)");
    CLI11_PARSE(app, argc, argv);
    const auto parsed = ParseRemoteIndex(indexText);
    if (!parsed)
        return 3;
    index = *parsed;
    if (exitAtOnce >= 0)
        return exitAtOnce;

    QCoreApplication application(argc, argv);
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 9;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&peer] {
        unsigned char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1)
            peer.Signal(byte);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    if (!peer.Open(static_cast<uint8_t>(index)))
        return 4;
    const int code = application.exec();
    return code != 0 ? code : peer.ExitCode();
}
