#pragma once
// Built binaries started by the tests of updater-remote, with their output in files:
// updater-remote itself, always with --json, whose events the tests read back.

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
