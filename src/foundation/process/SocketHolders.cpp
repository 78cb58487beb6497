#include "foundation/process/SocketHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/net/IpcChannel.h"
#include "foundation/net/UdpSocketTable.h"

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

namespace {

// The fields of /proc/<pid>/stat that are read here.
struct StatFields {
    pid_t parent = 0;
    std::uint64_t startTicks = 0;
};

std::optional<StatFields> readStat(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    // "pid (comm) state ppid ... starttime ...": the name may hold spaces and
    // parentheses, so the fields start after the last ")". The start is the
    // 22nd field, the 20th after the name.
    const char *close = std::strrchr(text, ')');
    if (!close)
        return std::nullopt;
    char state = 0;
    int parent = 0;
    unsigned long long start = 0;
    if (std::sscanf(close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &state, &parent, &start) != 3)
        return std::nullopt;
    return StatFields{static_cast<pid_t>(parent), start};
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The words of a process's command line (nothing when it cannot be read).
std::vector<std::string> commandLine(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return words;
}

} // namespace

pid_t parentOf(pid_t pid)
{
    const std::optional<StatFields> fields = readStat(pid);
    return fields ? fields->parent : 0;
}

std::optional<ProcessIdentity> identityOf(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<StatFields> fields = readStat(pid);
    if (!fields)
        return std::nullopt;
    return ProcessIdentity{pid, fields->startTicks};
}

bool stillThere(const ProcessIdentity &process)
{
    const std::optional<ProcessIdentity> now = identityOf(process.pid);
    return now && *now == process;
}

std::string identityText(const ProcessIdentity &process)
{
    return std::to_string(process.pid) + ":" + std::to_string(process.startTicks);
}

std::optional<ProcessIdentity> parseIdentity(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return std::nullopt;
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pidText = text.substr(0, colon);
    const std::string_view ticksText = text.substr(colon + 1);
    if (!digits(pidText) || !digits(ticksText) || pidText.size() > 9 || ticksText.size() > 19)
        return std::nullopt;
    ProcessIdentity process;
    process.pid = static_cast<pid_t>(std::strtol(std::string(pidText).c_str(), nullptr, 10));
    process.startTicks = std::strtoull(std::string(ticksText).c_str(), nullptr, 10);
    if (process.pid <= 0)
        return std::nullopt;
    return process;
}

std::chrono::system_clock::time_point startedBy(const ProcessIdentity &process)
{
    // The start is kept on the boot clock, truncated to whole ticks. The boot
    // clock is read first: the difference to the system clock read after it
    // is a little too big, never too small, so the moment errs on the late side.
    timespec boot {};
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_REALTIME, &now);
    long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        ticksPerSecond = 100;
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const nanoseconds bootAt =
        (seconds(now.tv_sec) + nanoseconds(now.tv_nsec)) - (seconds(boot.tv_sec) + nanoseconds(boot.tv_nsec));
    const std::uint64_t endTicks = process.startTicks + 1;
    const nanoseconds sinceBoot = seconds(endTicks / static_cast<std::uint64_t>(ticksPerSecond)) +
                                  nanoseconds((endTicks % static_cast<std::uint64_t>(ticksPerSecond)) *
                                              (1000000000 / static_cast<std::uint64_t>(ticksPerSecond)));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(bootAt + sinceBoot));
}

bool surelyAfterStart(std::chrono::system_clock::time_point moment, const ProcessIdentity &process)
{
    return moment > startedBy(process);
}

bool runsProgram(pid_t pid, const std::filesystem::path &program)
{
    struct stat running {};
    struct stat file {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat(exe.c_str(), &running) != 0 || ::stat(program.c_str(), &file) != 0)
        return false;
    if (sameFile(running, file))
        return true;
    // A script: the kernel runs the shell its first line names with the
    // script's path as the next word. Shells only: any program may be handed
    // a file's path (a viewer, an editor), and that is no run of it.
    bool shell = false;
    for (const char *path : {"/bin/sh", "/bin/bash", "/usr/bin/sh", "/usr/bin/bash"}) {
        struct stat candidate {};
        if (::stat(path, &candidate) == 0 && sameFile(running, candidate))
            shell = true;
    }
    if (!shell)
        return false;
    const std::vector<std::string> words = commandLine(pid);
    struct stat script {};
    // Only a full path: a relative one would be the process's own folder's.
    return words.size() >= 2 && !words[1].empty() && words[1][0] == '/' && ::stat(words[1].c_str(), &script) == 0 &&
           sameFile(script, file);
}

bool heldOnlyByDescendantsOf(std::uint64_t inode, const std::function<bool(pid_t)> &isTop)
{
    const std::optional<std::vector<pid_t>> holders = socketHolders(inode);
    if (!holders || holders->empty())
        return false;
    return std::all_of(holders->begin(), holders->end(), [&](pid_t holder) {
        // Bounded: a parent chain that changes while it is read cannot loop.
        pid_t pid = holder;
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            if (isTop(pid))
                return true;
            pid = parentOf(pid);
        }
        return false;
    });
}

bool portHeldOnlyByDescendantsOf(std::uint16_t port, const std::function<bool(pid_t)> &isTop, std::string *why)
{
    const auto refuse = [why](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (port == 0)
        return refuse("no port");
    // First: a socket that left a port the kernel picked for it is neither
    // listed below nor reported as ended at that port.
    std::string picked;
    const std::optional<bool> mayPick = utils::net::kernelMayPickPort(port, &picked);
    if (!mayPick)
        return refuse(picked);
    if (*mayPick)
        return refuse(picked + ", so the kernel may hand it to another socket: the room must bind its port "
                               "(roomPort) or any fixed port outside that range");
    std::vector<utils::net::UdpSocketTable::Entry> listed;
    if (utils::net::UdpSocketLookup::supported()) {
        // The listener's thread asks for each message it judges so: it keeps
        // its netlink socket.
        thread_local utils::net::UdpSocketLookup lookup;
        if (lookup.socketsAtPort(port, listed) != utils::net::UdpSocketLookup::Outcome::Found)
            return refuse("the sockets at port " + std::to_string(port) + " could not be listed at one look");
    } else {
        // Without the kernel's UDP diagnostics: the tables under /proc, which
        // are read in pieces (a socket there throughout may be missed when
        // many others end meanwhile).
        utils::net::UdpSocketTable table;
        if (!table.load())
            return refuse("the kernel's UDP socket table cannot be read");
        listed = table.entries();
    }
    std::vector<std::uint64_t> inodes;
    for (const auto &socket : listed) {
        if (socket.port != port || !utils::net::UdpSocketTable::mayReachIPv4(socket))
            continue;
        if (!IpcChannel::isStationUid(socket.uid))
            return refuse("a socket at port " + std::to_string(port) + " belongs to uid " +
                          std::to_string(socket.uid));
        inodes.push_back(socket.inode);
    }
    if (inodes.empty())
        return refuse("no socket holds port " + std::to_string(port));
    for (const std::uint64_t inode : inodes)
        if (!heldOnlyByDescendantsOf(inode, isTop))
            return refuse("a socket at port " + std::to_string(port) + " is held by another process, or by none");
    return true;
}

} // namespace utils::sys
