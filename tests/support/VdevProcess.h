#pragma once
// Starts the real updater-vdev binary for a test, waits until it has written its port file,
// and stops it with a signal, collecting its exit status and output.

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/ChildProcess.h"

class TVdevProcess {
  public:
    TVdevProcess() = default;
    ~TVdevProcess();
    TVdevProcess(const TVdevProcess&) = delete;
    TVdevProcess& operator=(const TVdevProcess&) = delete;

    static std::string BinaryPath();

    // Starts it with args plus --port-file; false (with the output in Error()) when it did not
    // get ready within a generous bound.
    bool Start(const std::vector<std::string>& args);
    // Runs it to completion (for option errors); returns the exit status.
    int RunToEnd(const std::vector<std::string>& args);
    // Sends the signal and waits; returns the exit status, or -1 when it died of a signal.
    int Stop(int signal);

    std::string PtyPath() const { return Value("pty"); }
    int UdpPort() const { return std::stoi(Value("udp")); }
    int TcpPort() const { return std::stoi(Value("tcp")); }
    std::string Stdout() const { return ReadTextFile(dir_ / "stdout"); }
    std::string Stderr() const { return ReadTextFile(dir_ / "stderr"); }
    std::string Log() const { return ReadTextFile(dir_ / "log"); }
    const TempDir& Dir() const { return dir_; }
    std::string Error() const { return "stdout: " + Stdout() + "\nstderr: " + Stderr(); }

  private:
    // Starts the binary with args, its output in the folder's files.
    bool Spawn(TChildProcess& child, const std::vector<std::string>& args) const;
    // The exit status of an ended child, -1 when a signal ended it.
    static int ExitStatus(const TChildProcess& child);
    std::string Value(const std::string& key) const;

    TempDir dir_;
    TChildProcess child_;
    std::vector<std::string> ports_;
};
