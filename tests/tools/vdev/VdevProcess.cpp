/*
 * Runs the updater-vdev binary as a child process for tests, sending its standard output and error
 * to files in the folder dir_. Start appends --port-file and --log, then polls until the port file
 * exists, and keeps its lines in ports_ for Value to look up. RunToEnd instead waits for a
 * one-shot run and returns its exit status. pid_ holds the child started by Start and is shared by
 * Stop and the destructor; it is -1 once the child is reaped or failed to start.
 */
#include "VdevProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace {
// How long Start waits for the port file before giving up.
constexpr auto kReadyBound = std::chrono::seconds(30);
}

// A child that is still running is killed and reaped, so a failed assertion leaves no process
// behind.
TVdevProcess::~TVdevProcess() {
    if (pid_ > 0)
        Stop(SIGKILL);
}

std::string TVdevProcess::BinaryPath() {
    const char* tools = std::getenv("UPDATER_TEST_TOOLS");
    // Falls back to the current directory when UPDATER_TEST_TOOLS is not set.
    return std::string(tools ? tools : ".") + "/updater-vdev/updater-vdev";
}

pid_t TVdevProcess::Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> all = {BinaryPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, which stay alive until posix_spawn has returned.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir_ / "stdout", err = dir_ / "stderr";
    // Each spawn truncates the stdout and stderr files, so only the latest run's output is kept.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool TVdevProcess::Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    const std::string portFile = dir_ / "ports";
    all.insert(all.end(), {"--port-file", portFile, "--log", dir_ / "log"});
    pid_ = Spawn(all);
    if (pid_ < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kReadyBound;
    // The port file appears whole (it is renamed into place) once every transport is open.
    while (std::chrono::steady_clock::now() < deadline) {
        // The port file is checked before the child's exit, so a child that wrote the file and
        // then quit still counts as started.
        if (::access(portFile.c_str(), F_OK) == 0) {
            std::istringstream lines(ReadTextFile(portFile));
            for (std::string line; std::getline(lines, line);)
                ports_.push_back(line);
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // The child exited before writing the port file, and waitpid has already reaped it, so
            // pid_ is cleared.
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After a timeout pid_ still names the child, so Stop or the destructor ends it.
    return false;
}

int TVdevProcess::RunToEnd(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    // A child that ended by a signal, could not be started or could not be waited for gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TVdevProcess::Stop(int signal) {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, signal);
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, 0);
    // Cleared even when waitpid fails, so a second Stop returns -1 without sending another signal.
    pid_ = -1;
    if (done < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TVdevProcess::Value(const std::string& key) const {
    for (const std::string& line : ports_)
        if (line.compare(0, key.size() + 1, key + " ") == 0)
            return line.substr(key.size() + 1);
    // An absent key gives an empty string.
    return "";
}
