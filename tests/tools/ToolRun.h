#pragma once
// Runs a built command-line tool (from $UPDATER_TEST_TOOLS) through the shell, with its output
// in files of a folder.

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The path of tools/<name>/<name> in the build, empty when $UPDATER_TEST_TOOLS is not set.
inline std::string ToolPath(const std::string& name) {
    const char* tools = std::getenv("UPDATER_TEST_TOOLS");
    return tools ? std::string(tools) + "/" + name + "/" + name : std::string();
}

inline std::string ShellQuote(const std::string& arg) {
    std::string quoted = "'";
    for (const char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline RunResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                         const TempDir& dir) {
    std::string command = ShellQuote(tool);
    for (const auto& arg : args)
        command += " " + ShellQuote(arg);
    command += " >" + ShellQuote(dir / "stdout") + " 2>" + ShellQuote(dir / "stderr");
    const int status = std::system(command.c_str());
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadTextFile(dir / "stdout");
    result.err = ReadTextFile(dir / "stderr");
    return result;
}
