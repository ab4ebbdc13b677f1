#pragma once
// The path the program was started by. Its folder is the installation folder, so a symbolic
// link placed in an installation folder (/opt/vp12/updater -> /usr/lib/updater/updater) stands
// for the program there: the link's folder counts, not its target's. A copy or a hard link is
// its own path anyway.

#include <optional>
#include <string>

struct TProgramStart {
    // argv[0] as the program received it.
    std::string Argv0;
    // The folder a relative Argv0 (or a relative PATH entry) is taken against.
    std::string CurrentDir;
    // The value of PATH, searched as the shell did when Argv0 holds no "/"; unset: the system's
    // default search path.
    std::optional<std::string> SearchPath;
    // The file being run, to check Argv0 against: whoever starts a program may set argv[0] to
    // anything.
    std::string RunningFile = "/proc/self/exe";
};

// Argv0 made absolute against CurrentDir (or found on SearchPath when it holds no "/"), with
// every folder on the way resolved as the system resolved it and the last component kept as
// written. Empty when Argv0 does not lead to the running file.
std::string StartedProgramPath(const TProgramStart& start);

// The program file as started, for this process: StartedProgramPath with its current folder
// and PATH, else the running file's own path from /proc/self/exe, else "updater".
std::string ProgramPath(const char* argv0);
