/*
 * Works out the path the program was started by. argv[0] is made absolute, or looked up on the
 * search path as a shell would, and is accepted only when it reaches the same file (device and
 * inode) as the running file. Then only its folder goes through realpath, so a symbolic link keeps
 * its own name and folder. ProgramPath fills the start from this process and falls back to
 * readlink.
 */
#include "platform/ProgramPath.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string Absolute(const std::string& path, const std::string& currentDir) {
    // An absolute path is kept as written; otherwise exactly one slash joins the two, e.g. "bin/x"
    // against "/home/a" gives "/home/a/bin/x".
    if (!path.empty() && path.front() == '/')
        return path;
    if (currentDir.empty() || currentDir.back() == '/')
        return currentDir + path;
    return currentDir + "/" + path;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The first entry of a search path that holds an executable file of that name; an empty
// entry is the current folder, as for the shell.
std::string FindOnSearchPath(const std::string& name, const std::string& searchPath,
                             const std::string& currentDir) {
    size_t begin = 0;
    while (true) {
        const size_t end = searchPath.find(':', begin);
        // For the last entry end is npos, and a count of npos makes substr take the rest of the
        // string.
        std::string folder = searchPath.substr(begin, end == std::string::npos ? end : end - begin);
        if (folder.empty())
            folder = ".";
        const std::string candidate = Absolute(folder + "/" + name, currentDir);
        if (IsExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            return {};
        begin = end + 1;
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    // Equal device and inode mean one file, whatever links or spellings lead to it.
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

std::string DefaultSearchPath() {
    char buffer[256];
    const size_t length = ::confstr(_CS_PATH, buffer, sizeof buffer);
    // Zero means the system has no value, and a length above the buffer means the value was cut;
    // both give the fixed default.
    if (length == 0 || length > sizeof buffer)
        return "/bin:/usr/bin";
    return buffer;
}

}  // namespace

std::string StartedProgramPath(const TProgramStart& start) {
    if (start.Argv0.empty())
        return {};
    std::string path;
    if (start.Argv0.find('/') != std::string::npos)
        path = Absolute(start.Argv0, start.CurrentDir);
    else
        path = FindOnSearchPath(start.Argv0,
                                start.SearchPath ? *start.SearchPath : DefaultSearchPath(),
                                start.CurrentDir);
    // The starter may set argv[0] to anything, so the path found counts only when it leads to the
    // running file.
    if (path.empty() || !IsExecutableFile(path) || !SameFile(path, start.RunningFile))
        return {};

    // The folders as the system walked them ("..", linked folders), the file's own name kept.
    const size_t slash = path.rfind('/');
    // For "/updater" the slash is at 0, and the folder is the root rather than an empty string.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved))
        return {};
    const std::string real = resolved;
    // Only realpath's "/" for the root already ends in a slash.
    return (real == "/" ? real : real + "/") + name;
}

std::string ProgramPath(const char* argv0) {
    TProgramStart start;
    if (argv0)
        start.Argv0 = argv0;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd))
        start.CurrentDir = cwd;
    if (const char* path = std::getenv("PATH"))
        start.SearchPath = path;
    std::string started = StartedProgramPath(start);
    if (!started.empty())
        return started;

    char buffer[PATH_MAX];
    // readlink writes no terminating NUL; the returned length is what bounds the string.
    const ssize_t length = ::readlink(start.RunningFile.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0)
        return "updater";
    return std::string(buffer, static_cast<size_t>(length));
}
