/*
 * Starts updater-vdev as a child process whose stdout, stderr, log and port file all go into its
 * own temporary folder, then polls for the port file. Once the file appears, its "key value" lines
 * are kept in ports_ for the port accessors. A successful Start must come before UdpPort, TcpPort
 * or PtyPath mean anything. RunToEnd uses a separate child and leaves child_ untouched. The
 * destructor kills any child still running with SIGKILL.
 */
#include "support/VdevProcess.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tools/ToolRun.h"

namespace {
// If the port file has not appeared by then, Start returns false and leaves the child running
// until Stop or the destructor.
constexpr auto kReadyBound = std::chrono::seconds(30);
}

TVdevProcess::~TVdevProcess() {
    // At once: a test that failed midway leaves nothing behind, and nothing to wait for.
    Stop(SIGKILL);
}

std::string TVdevProcess::BinaryPath() {
    return ToolPath("updater-vdev");
}

bool TVdevProcess::Spawn(TChildProcess& child, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {BinaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess::TStartOptions output;
    output.Stdout = dir_ / "stdout";
    output.Stderr = dir_ / "stderr";
    return child.Start(argv, nullptr, output);
}

int TVdevProcess::ExitStatus(const TChildProcess& child) {
    // A child killed by a signal, or not yet ended, gives -1 rather than an exit code, so
    // Stop(SIGKILL) normally returns -1.
    return child.Ended() && child.TermSignal() == 0 ? child.ExitCode() : -1;
}

bool TVdevProcess::Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    const std::string portFile = dir_ / "ports";
    all.insert(all.end(), {"--port-file", portFile, "--log", dir_ / "log"});
    if (!Spawn(child_, all))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kReadyBound;
    // The port file appears whole (it is renamed into place) once every transport is open.
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(portFile.c_str(), F_OK) == 0) {
            std::istringstream lines(ReadTextFile(portFile));
            for (std::string line; std::getline(lines, line);)
                ports_.push_back(line);
            return true;
        }
        // Stops the wait with false once Poll reports true, instead of waiting out the whole
        // bound.
        if (child_.Poll())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int TVdevProcess::RunToEnd(const std::vector<std::string>& args) {
    TChildProcess child;
    if (!Spawn(child, args))
        return -1;
    child.Wait(-1);
    return ExitStatus(child);
}

int TVdevProcess::Stop(int signal) {
    // A child that is not running is not signalled, and the result is -1.
    if (!child_.Running())
        return -1;
    child_.Kill(signal);
    child_.Wait(-1);
    return ExitStatus(child_);
}

std::string TVdevProcess::Value(const std::string& key) const {
    for (const std::string& line : ports_)
        if (line.compare(0, key.size() + 1, key + " ") == 0)
            return line.substr(key.size() + 1);
    return "";
}
