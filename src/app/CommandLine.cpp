/*
 * Turns the program's arguments into a TCommandLine and builds the texts shown for bad or
 * informational arguments. ParseCommandLine uses ResolveArgumentFile for a script or "-c="
 * argument and checks that the file exists. InformationText reuses UsageText, so "--help" prints
 * the same usage as the bad-command-line box. ProgramName strips the folder and extension from the
 * name those texts show.
 */
#include "app/CommandLine.h"

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "remote/RemoteIndex.h"

namespace {

// rfind from position 0 can only match at the start, so "-r=3" starts with "-r=" but "x-r=3" does
// not.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::string ResolveArgumentFile(const std::string& argument, const std::string& currentDir) {
    const std::string folder = ExtractFilePath(argument);
    const std::string name = ExtractFileName(argument);
    // "./Main.scr" with currentDir "/opt/u" gives JoinPath("/opt/u", "Main.scr"), while
    // "scripts/Main.scr" keeps its own "scripts/" folder.
    if (folder.empty() || folder == ".\\" || folder == "./")
        return JoinPath(currentDir, name);
    return JoinPath(folder, name);
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& currentDir,
                              bool remoteAvailable) {
    TCommandLine line;
    for (const std::string& arg : args) {
        if (arg == "-s") {
            line.Silent = true;
        } else if (arg == "-x") {
            line.AutoStart = true;
        } else if (StartsWith(arg, "-r=")) {
            // substr(3) drops the "-r=" prefix, so "-r=7" parses "7".
            const std::optional<uint8_t> index = ParseRemoteIndex(std::string_view(arg).substr(3));
            if (!remoteAvailable || !index) {
                line.Bad = true;
                break;
            }
            line.Remote = true;
            line.RemoteIndex = *index;
        } else {
            const bool config = StartsWith(arg, "-c=");
            // For "-c=Cfg.ini" only "Cfg.ini" is resolved; any other argument is resolved whole.
            const std::string file = ResolveArgumentFile(config ? arg.substr(3) : arg, currentDir);
            if (!FileExists(file)) {
                line.Bad = true;
                break;
            }
            (config ? line.ConfigFile : line.Script) = file;
        }
    }
    return line;
}

std::string UsageText(const std::string& programName) {
    return Format(
        "Bad command line.\r\nUsage :\r\n  %s [ScriptFile] [-c=ConfigFile] [-r=RemoteIndex] [-s] "
        "[-x]\r\n\t\t- ScriptFile : main script to be executed\r\n\t\t- ConfigFile : "
        "communication configuration file\r\n\t\t- r : means Remote mode (with mailslots)\r\n\t\t- "
        "s : means Silent mode\r\n\t\t- x : means AutoStart mode",
        programName.c_str());
}

std::optional<std::string> InformationText(const std::vector<std::string>& args,
                                           const std::string& programName) {
    for (const std::string& arg : args) {
        if (arg == "--version")
            return Format("%s %s\n", programName.c_str(), UPDATER_VERSION_STRING);
        if (arg == "--help") {
            // The usage of the bad-command-line box, without its first line.
            std::string text = UsageText(programName);
            // Drops the first line, "Bad command line.", with its CR LF.
            text.erase(0, text.find("\r\n") + 2);
            std::string lines;
            // Only the CRs are dropped, so the lines end in LF and their tabs stay.
            for (char c : text)
                if (c != '\r')
                    lines += c;
            return lines + "\n";
        }
    }
    return std::nullopt;
}

std::string ProgramName(const std::string& programFile) {
    std::string name = ExtractFileName(programFile);
    const size_t dot = name.rfind('.');
    // dot > 0 keeps a name that only starts with a dot, such as ".profile", while "Updater.exe"
    // becomes "Updater".
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}
