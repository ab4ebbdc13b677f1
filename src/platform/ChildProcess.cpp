/*
 * Starts a program with posix_spawnp and follows it to its end through the pid it keeps. Start
 * fills pid_ and clears the end state. Poll is the only place that reaps: it calls waitpid with
 * WNOHANG and records the exit code or the signal. Wait repeats Poll every kPollStep until a
 * deadline, and Terminate combines Kill and Wait. Once ended_ is set, Running is false, so Kill
 * and Terminate do nothing more.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {
constexpr auto kPollStep = std::chrono::milliseconds(5);
}

// Gives the child two seconds after SIGTERM before SIGKILL, then waits for it, so no zombie is
// left.
TChildProcess::~TChildProcess() {
    if (Running())
        Terminate(2000);
}

bool TChildProcess::Start(const std::vector<std::string>& argv, std::string* error,
                          const std::string& stdoutPath, const std::string& stderrPath) {
    TStartOptions options;
    options.Stdout = stdoutPath;
    options.Stderr = stderrPath;
    return Start(argv, error, options);
}

bool TChildProcess::Start(const std::vector<std::string>& argv, std::string* error,
                          const TStartOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        if (error)
            *error = "no program given";
        return false;
    }
    // posix_spawnp takes non-const char pointers, so the arguments are copied and pointed into.
    // The array ends with a null, as exec requires.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder first: relative output paths are then taken from where the program runs.
    if (!options.WorkingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.WorkingDir.c_str());
    if (!options.Stdout.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.Stdout.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.Stderr.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.Stderr.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program starts with the signal handling of a fresh process, whatever this one set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    ::sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        ::sigaddset(&defaults, signal);
    ::sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.OwnProcessGroup) {
        // A group of 0 makes the child's own pid its process group id.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int result =
        ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number rather than setting errno, hence strerror(result).
    if (result != 0) {
        if (error)
            *error = "cannot start " + argv[0] + ": " + std::strerror(result);
        return false;
    }
    // The state changes only on success, so a failed Start keeps the previous child's record.
    pid_ = pid;
    ended_ = false;
    exitCode_ = termSignal_ = 0;
    return true;
}

bool TChildProcess::Poll() {
    if (pid_ <= 0 || ended_)
        return ended_;
    int status = 0;
    pid_t done;
    // A signal that interrupts waitpid makes it retry; a result of 0 means the child is still
    // running.
    do
        done = ::waitpid(pid_, &status, WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done == 0)
        return false;
    ended_ = true;
    if (done < 0) {
        // Reaped elsewhere: nothing more can be known of it.
        exitCode_ = -1;
    } else if (WIFSIGNALED(status)) {
        termSignal_ = WTERMSIG(status);
    } else {
        exitCode_ = WEXITSTATUS(status);
    }
    return true;
}

bool TChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A negative timeoutMs never reaches the deadline check, so it polls until the end; 0 polls
    // once. With 20 ms it checks about every 5 ms.
    while (!Poll()) {
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

void TChildProcess::Kill(int signal) {
    // Only while running: after reaping, the pid may already belong to another process.
    if (Running())
        ::kill(pid_, signal);
}

void TChildProcess::Terminate(int graceMs) {
    if (!Running())
        return;
    Kill(SIGTERM);
    // SIGKILL cannot be caught, so the unlimited wait after it returns.
    if (!Wait(graceMs)) {
        Kill(SIGKILL);
        Wait(-1);
    }
}
