#pragma once
// Built binaries started by the tests of updater-remote, with their output in files:
// updater-remote itself, always with --json, whose events the tests read back.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "platform/ChildProcess.h"

// Generous: the processes normally end within seconds.
constexpr int kEndBoundMs = 120000;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kEndBoundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A started binary with its output in files.
class Process {
  public:
    Process(const std::string& binary, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        started_ = child_.Start(argv, &error, dir_ / "out", dir_ / "err");
        EXPECT_TRUE(started_) << error;
    }
    // The exit code, -1 when it did not end in time (it is then killed).
    int Wait(int timeoutMs = kEndBoundMs) {
        if (!started_)
            return -1;
        if (!child_.Wait(timeoutMs)) {
            child_.Terminate(1000);
            return -1;
        }
        return child_.TermSignal() ? -1 : child_.ExitCode();
    }
    bool Running() { return !child_.Poll(); }
    void Kill(int signal) { child_.Kill(signal); }
    std::string Out() const { return ReadTextFile(dir_ / "out"); }
    std::string Err() const { return ReadTextFile(dir_ / "err"); }
    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    TChildProcess child_;
    bool started_ = false;
};

inline std::string RemoteBinary() {
    return UPDATER_REMOTE_BINARY;
}

// updater-remote with args; --json is added in front.
class Remote : public Process {
  public:
    explicit Remote(const std::vector<std::string>& args)
        : Process(RemoteBinary(), std::vector<std::string>{"--json"} + args) {}

    std::vector<QJsonObject> Events() const { return JsonLines(Out()); }
    // The events as "kind text" words: status and message texts, pressed buttons, results.
    std::vector<std::string> Trace() const {
        std::vector<std::string> trace;
        for (const QJsonObject& e : Events()) {
            const std::string kind = e[QStringLiteral("event")].toString().toStdString();
            if (kind == "status" || kind == "message" || kind == "error")
                trace.push_back(kind + " " + e[QStringLiteral("text")].toString().toStdString());
            else if (kind == "pressed")
                trace.push_back("pressed " + e[QStringLiteral("button")].toString().toStdString());
            else if (kind == "result")
                trace.push_back("result " + e[QStringLiteral("outcome")].toString().toStdString());
            else if (kind == "exit")
                trace.push_back("exit " + std::to_string(e[QStringLiteral("code")].toInt()));
            else if (kind != "progress")
                trace.push_back(kind);
        }
        return trace;
    }
    // The texts of the status events, in order.
    std::vector<std::string> StatusLines() const {
        std::vector<std::string> lines;
        for (const QJsonObject& e : Events())
            if (e[QStringLiteral("event")].toString() == QStringLiteral("status"))
                lines.push_back(e[QStringLiteral("text")].toString().toStdString());
        return lines;
    }
    std::vector<int> Percents(const char* bar) const {
        std::vector<int> percents;
        for (const QJsonObject& e : Events())
            if (e[QStringLiteral("event")].toString() == QStringLiteral("progress") &&
                e[QStringLiteral("bar")].toString() == QLatin1String(bar))
                percents.push_back(e[QStringLiteral("percent")].toInt());
        return percents;
    }
    bool Printed(const std::string& text) const { return Out().find(text) != std::string::npos; }
};

// updater-remote --json in a terminal of its own (a pseudo-terminal, whose master end the test
// types into), as a technician starts it: the session leader, in the terminal's foreground
// process group, with its output in files.
class TerminalRemote {
  public:
    // With tostop, the terminal stops a background process that writes to it.
    explicit TerminalRemote(const std::vector<std::string>& args, bool tostop = false) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        const std::string slave = ::ptsname(master_);
        const std::string out = dir_ / "out", err = dir_ / "err";
        std::vector<std::string> all = {RemoteBinary(), "--json"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // A new session; opening the terminal makes it the controlling one.
            if (::setsid() < 0)
                ::_exit(126);
            const int tty = ::open(slave.c_str(), O_RDWR);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            termios modes{};
            if (tty < 0 || ::tcgetattr(tty, &modes) != 0)
                ::_exit(126);
            if (tostop)
                modes.c_lflag |= TOSTOP;
            if (::tcsetattr(tty, TCSANOW, &modes) != 0 || ::dup2(tty, 0) < 0)
                ::_exit(126);
            // Standard error on the terminal too when it stops background writers.
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(tostop ? tty : e, 2) < 0)
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~TerminalRemote() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }
    TerminalRemote(const TerminalRemote&) = delete;
    TerminalRemote& operator=(const TerminalRemote&) = delete;

    bool Started() const { return pid_ > 0; }
    // Types a key: the terminal turns Ctrl-C and Ctrl-\ into signals of its foreground group.
    bool Type(char key) { return ::write(master_, &key, 1) == 1; }
    // The exit status, -1 when it did not end in time (or a signal ended it).
    int Wait() {
        int status = 0;
        const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadTextFile(dir_ / "out"); }
    // What reached the terminal (its output is read only here).
    std::string Screen() {
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 0) != 1)
                break;
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }
    std::string Err() const { return ReadTextFile(dir_ / "err"); }
    std::vector<QJsonObject> Events() const { return JsonLines(Out()); }

  private:
    TempDir dir_;
    int master_ = -1;
    pid_t pid_ = -1;
};
