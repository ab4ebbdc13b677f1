#include "platform/FileNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/Text.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals name without regard to case, or "" when none does.
std::string FindCaseless(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir)) {
        if (SameText(entry->d_name, name))
            matches.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    if (matches.empty())
        return {};
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

std::string SystemError(int err) {
    return std::strerror(err);
}

// The file a plain write to path would change: path itself, or the end of the chain of
// symbolic links that path is (which need not exist yet). Empty with err set for a loop.
std::string WriteTarget(const std::string& path, int& err) {
    constexpr int kMaxLinks = 40;  // as the kernel allows
    std::string target = path;
    for (int links = 0;; ++links) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        if (links == kMaxLinks) {
            err = ELOOP;
            return {};
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) {
            err = errno;
            return {};
        }
        link.resize(static_cast<size_t>(n));
        // A relative link is relative to the folder that holds it.
        target = (link.empty() || link[0] == '/') ? link : ExtractFilePath(target) + link;
    }
}

}  // namespace

std::string ResolvePath(const std::string& path) {
    std::string normal = path;
    std::replace(normal.begin(), normal.end(), '\\', '/');
    if (normal.empty() || Exists(normal))
        return normal;

    const bool absolute = normal[0] == '/';
    std::string resolved(absolute ? 1 : 0, '/');
    size_t pos = absolute ? 1 : 0;
    bool found = true;
    while (pos <= normal.size()) {
        size_t next = normal.find('/', pos);
        if (next == std::string::npos)
            next = normal.size();
        std::string part = normal.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty())
            continue;
        if (!resolved.empty() && resolved.back() != '/')
            resolved += '/';
        const std::string candidate = resolved + part;
        if (found && part != "." && part != ".." && !Exists(candidate)) {
            const std::string match = FindCaseless(resolved.empty() ? "." : resolved, part);
            if (!match.empty()) {
                part = match;
            } else {
                found = false;  // below a missing folder nothing can match
            }
        }
        resolved += part;
    }
    return resolved;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExtractFilePath(const std::string& path) {
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& path) {
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + "/" + name;
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string* error) {
    contents.clear();
    const int fd = ::open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = SystemError(errno);
        return false;
    }
    // Sized at once: growing while reading would need twice a large file for a moment.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        contents.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = SystemError(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
    const std::string name = ResolvePath(path);
    auto refuse = [&](int err) {
        if (error)
            *error = Format("Cannot write file \"%s\". %s", name.c_str(), SystemError(err).c_str());
        return false;
    };
    // A symbolic link stays a link: its target is replaced, beside which the temporary file
    // must then lie for the rename to be atomic.
    int linkError = 0;
    const std::string target = WriteTarget(name, linkError);
    if (target.empty())
        return refuse(linkError);
    // A file that a plain write would be refused (read-only, for one) is left whole, with that
    // write's error, rather than replaced behind its owner's back.
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0)
            return refuse(errno);
        ::close(probe);
    }
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (error)
            *error =
                Format("Cannot create file \"%s\". %s", name.c_str(), SystemError(errno).c_str());
        return false;
    }
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return refuse(err);
    };
    // Keep the permissions of the file being replaced; a new file gets the usual 0644.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return refuse(err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return refuse(err);
    }
    return true;
}
