#pragma once
// Starts the built program from an installation folder, as a user or a production line would,
// and collects its exit status, standard output and standard error.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

extern char** environ;

class ProgramProcess {
  public:
    ProgramProcess() { std::filesystem::create_directories(io_ / "devicemap"); }
    ~ProgramProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Puts the built program into folder (a hard link where possible, else a copy): the
    // program's installation folder is the folder of its file.
    static std::string Install(const std::string& folder) {
        const std::string target = folder + "/updater";
        std::error_code ec;
        std::filesystem::remove(target, ec);
        std::filesystem::create_hard_link(UPDATER_PROGRAM, target, ec);
        if (ec)
            std::filesystem::copy_file(UPDATER_PROGRAM, target, ec);
        return target;
    }

    // Variables to set ("" unsets). By default the program runs without a display, with an
    // empty serial device map and no registry file.
    std::map<std::string, std::string> Env = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};

    // argv[0] to give the program; empty: the path it is started from, as a shell does.
    std::string Argv0;

    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos)
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        env["UPDATER_DEVICEMAP"] = io_ / "devicemap";
        env["UPDATER_REGISTRY"] = io_ / "no-registry.reg";
        for (const auto& [name, value] : Env) {
            if (value.empty())
                env.erase(name);
            else
                env[name] = value;
        }
        std::vector<std::string> envStrings;
        for (const auto& [name, value] : env)
            envStrings.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStrings = {Argv0.empty() ? program : Argv0};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argStrings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        const std::string out = io_ / "stdout";
        const std::string err = io_ / "stderr";
        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        return true;
    }

    // The exit status, or -1 when the program did not end within timeoutMs (a generous bound:
    // it is then killed) or died of a signal.
    int Wait(int timeoutMs = 120000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Waits until standard output (or error) holds text; false after timeoutMs.
    bool WaitForOutput(const std::string& text, bool error = false, int timeoutMs = 60000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while ((error ? Stderr() : Stdout()).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void Signal(int signal) { ::kill(pid_, signal); }

    int Run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd) {
        return Start(program, args, cwd) ? Wait() : -1;
    }

    std::string Stdout() const { return ReadTextFile(io_ / "stdout"); }
    std::string Stderr() const { return ReadTextFile(io_ / "stderr"); }
    std::string Output() const { return "stdout:\n" + Stdout() + "\nstderr:\n" + Stderr(); }

  private:
    TempDir io_;
    pid_t pid_ = -1;
};
