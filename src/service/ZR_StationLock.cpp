#include "service/ZR_StationLock.h"

#include "settings/ProgramPaths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/openat2.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::atomic<bool> heldHere{false};

template <typename F>
int retryOnInterrupt(F call)
{
    int r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

int openFolder(const std::filesystem::path &folder)
{
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = retryOnInterrupt(
        [&] { return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how)); });
    if (fd < 0 && errno == ENOSYS)
        fd = retryOnInterrupt([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    return fd;
}

// The four user ids (real, effective, saved, file system) of a process, from
// its status (readable whatever account runs it and whether or not it lets
// itself be looked into: its folder's owner would say root for a process that
// made itself undumpable).
bool processUids(pid_t pid, uid_t (&uids)[4])
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream fields(line.substr(4));
        for (uid_t &uid : uids) {
            unsigned long long value = 0;
            if (!(fields >> value))
                return false;
            uid = static_cast<uid_t>(value);
        }
        return true;
    }
    return false;
}

// The program a process runs is not the room service (false when that cannot
// be seen, e.g. a process of another account).
bool runsAnotherProgram(pid_t pid)
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return false;
    return !IsRoomServiceProcess(pid);
}

} // namespace

ZR_StationLock::ZR_StationLock(const std::filesystem::path &settingsFile, bool take)
{
    if (settingsFile.empty())
        return;
    fileName = settingsFile.filename().string();
    fd = openFolder(settingsFile.parent_path());
    if (fd < 0 || !take)
        return;
    if (retryOnInterrupt([this] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
        locked = true;
    else
        busy = errno == EWOULDBLOCK;
}

ZR_StationLock::~ZR_StationLock()
{
    if (fd >= 0)
        ::close(fd);
}

bool ZR_StationLock::takeOverInThisProcess()
{
    if (!locked)
        return false;
    const int own = retryOnInterrupt([this] { return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (own < 0)
        return true; // keep the inherited lock: one station all the same
    // Another open description of the folder cannot take the lock while the
    // inherited one holds it: release, then take. A start-up that slips in
    // between wins, and this daemon gives way.
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = own;
    if (retryOnInterrupt([this] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        locked = false;
        busy = true;
        return false;
    }
    heldHere.store(true);
    return true;
}

pid_t ZR_StationLock::holder() const
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return 0;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // Lines such as "3: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"; a
    // waiter's line has "->" after the number.
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, device;
        long pid = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK")
            continue;
        if (!(fields >> advisory >> mode >> pid >> device))
            continue;
        if (mode == "WRITE" && device == id && pid > 0)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

bool ZR_StationLock::takeIfFree()
{
    if (fd < 0 || locked)
        return locked;
    if (retryOnInterrupt([this] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        locked = true;
        busy = false;
    } else {
        busy = errno == EWOULDBLOCK;
    }
    return locked;
}

bool ZR_StationLock::stationAccount(uid_t uid) const
{
    if (uid == 0 || uid == ::geteuid())
        return true;
    // The station's user owns settings.json (looked at in the folder opened
    // above, the file itself, never a link's target).
    struct stat st {};
    return fd >= 0 && !fileName.empty() && ::fstatat(fd, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_uid == uid;
}

bool ZR_StationLock::isStationProcess(pid_t pid) const
{
    uid_t uids[4];
    if (pid <= 0 || !processUids(pid, uids))
        return false;
    for (const uid_t uid : uids) {
        if (!stationAccount(uid))
            return false;
    }
    return IsRoomServiceProcess(pid);
}

ZR_StationLock::Holder ZR_StationLock::whoHolds() const
{
    Holder found;
    const pid_t pid = holder();
    if (pid <= 0)
        return found;
    // Pinned, then confirmed as the holder: while the descriptor's process
    // lives, the pid's files are that process's.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
    if (pidfd < 0)
        return found;
    uid_t uids[4];
    if (holder() == pid && processUids(pid, uids)) {
        found.pid = pid;
        found.uid = uids[0];
        found.kind = Holder::station;
        for (const uid_t uid : uids) {
            if (!stationAccount(uid)) {
                found.uid = uid;
                found.kind = Holder::otherAccount;
                break;
            }
        }
        // A process of the station's accounts that cannot be looked into
        // (root's daemon, seen by the station's user) counts as the station.
        if (found.kind == Holder::station && runsAnotherProgram(pid))
            found.kind = Holder::otherProgram;
        pollfd ended{pidfd, POLLIN, 0};
        if (::poll(&ended, 1, 0) != 0)
            found = Holder{};
    }
    ::close(pidfd);
    return found;
}

bool ZR_StationLock::heldByThisProcess()
{
    return heldHere.load();
}
