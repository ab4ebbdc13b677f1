#pragma once
// The program's command line: [ScriptFile] [-c=ConfigFile] [-r=RemoteIndex] [-s] [-x].
//
// The arguments are examined in order and the first rule that matches an argument applies:
// exactly "-s" (silent), exactly "-x" (auto-start), "-r=" then the remote index, "-c=" then
// the settings file, anything else names the main script. The first bad argument stops the
// examination; what was seen before it stays (a "-s" before it hides the usage box).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TCommandLine {
    bool Silent = false;
    bool AutoStart = false;
    bool Remote = false;
    uint8_t RemoteIndex = 1;
    // Resolved paths; empty when not given. A later argument replaces an earlier one.
    std::string ConfigFile;
    std::string Script;
    // The examination stopped at a bad argument: a missing file, a remote index that is not a
    // number 0 to 255, or "-r=" while remote control is not available.
    bool Bad = false;
};

// currentDir stands in for a file named without a folder or with the folder "./" (or ".\").
TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& currentDir,
                              bool remoteAvailable);

// The file an argument names: its folder part, or currentDir when that is empty or "./", then
// the file name.
std::string ResolveArgumentFile(const std::string& argument, const std::string& currentDir);

// The usage text, with the program's name (no folder, no extension).
std::string UsageText(const std::string& programName);

// What "--help" or "--version" among the arguments asks for, with LF line ends, for standard
// output; nothing when neither is there. The first of them counts.
std::optional<std::string> InformationText(const std::vector<std::string>& args,
                                           const std::string& programName);

// The name of a program file without its folder and extension.
std::string ProgramName(const std::string& programFile);
