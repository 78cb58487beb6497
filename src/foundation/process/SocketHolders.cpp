#include "foundation/process/SocketHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace utils::sys {

namespace {

bool isNumber(const char *name)
{
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Whether one of the process's descriptors (under its open fd folder) is the socket.
bool holds(int fdFolder, const std::string &wanted)
{
    DIR *folder = ::fdopendir(fdFolder);
    if (!folder) {
        ::close(fdFolder);
        return false;
    }
    bool found = false;
    char target[64];
    while (const dirent *entry = ::readdir(folder)) {
        if (!isNumber(entry->d_name))
            continue;
        const ssize_t n = ::readlinkat(::dirfd(folder), entry->d_name, target, sizeof target);
        if (n == static_cast<ssize_t>(wanted.size()) && wanted.compare(0, wanted.size(), target, n) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

} // namespace

std::optional<std::vector<pid_t>> socketHolders(std::uint64_t inode)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::vector<pid_t> holders;
    while (const dirent *entry = ::readdir(proc)) {
        if (!isNumber(entry->d_name))
            continue;
        const std::string fdPath = std::string(entry->d_name) + "/fd";
        const int fdFolder = ::openat(::dirfd(proc), fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0)
            continue; // ended meanwhile, or not ours to read
        if (holds(fdFolder, wanted))
            holders.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
    }
    ::closedir(proc);
    return holders;
}

pid_t parentOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses,
    // so the fields start after the last ")".
    const char *close = std::strrchr(text, ')');
    if (!close)
        return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return static_cast<pid_t>(parent);
}

bool runsProgram(pid_t pid, const std::filesystem::path &program)
{
    struct stat running {};
    struct stat file {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat(exe.c_str(), &running) != 0 || ::stat(program.c_str(), &file) != 0)
        return false;
    return running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

bool heldOnlyByDescendantsOf(std::uint64_t inode, const std::function<bool(pid_t)> &isRoot)
{
    const std::optional<std::vector<pid_t>> holders = socketHolders(inode);
    if (!holders || holders->empty())
        return false;
    return std::all_of(holders->begin(), holders->end(), [&](pid_t holder) {
        // Bounded: a parent chain that changes while it is read cannot loop.
        pid_t pid = holder;
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            if (isRoot(pid))
                return true;
            pid = parentOf(pid);
        }
        return false;
    });
}

} // namespace utils::sys
