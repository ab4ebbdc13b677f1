#pragma once
// A program started as a child process, and its end: exit code or signal. Nothing waits
// unless asked to; a child still running when the object goes is terminated and reaped, never
// left behind.

#include <sys/types.h>

#include <string>
#include <vector>

class TChildProcess {
  public:
    struct TStartOptions {
        // Standard output and standard error go to the files named (created or truncated) or,
        // when empty, stay this process's.
        std::string Stdout;
        std::string Stderr;
        // The folder it starts in; empty: this process's current folder.
        std::string WorkingDir;
        // A process group of its own, so that a terminal's Ctrl-C reaches the controller
        // alone, which then stops the program once and in order.
        bool OwnProcessGroup = false;
    };

    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts argv[0] (looked up in PATH when it holds no "/") with argv. Standard output and
    // standard error go to the files named (created or truncated) or, when empty, stay this
    // process's. False with the reason in error.
    bool Start(const std::vector<std::string>& argv, std::string* error,
               const std::string& stdoutPath = "", const std::string& stderrPath = "");
    bool Start(const std::vector<std::string>& argv, std::string* error,
               const TStartOptions& options);

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && !ended_; }
    // Reaps the child if it has ended, without waiting; true once it has ended.
    bool Poll();
    // Waits up to timeoutMs (negative: for ever); true once it has ended.
    bool Wait(int timeoutMs);
    void Kill(int signal);
    // SIGTERM, then SIGKILL after graceMs, and reaps it.
    void Terminate(int graceMs);

    bool Ended() const { return ended_; }
    // Valid once ended: the exit code, or the signal that ended it (0 when it exited).
    int ExitCode() const { return exitCode_; }
    int TermSignal() const { return termSignal_; }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int exitCode_ = 0;
    int termSignal_ = 0;
};
