#include "service/ZR_StationLock.h"

#include "settings/ProgramPaths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

// The program of a process of the station's accounts is not the room
// service. Its executable is looked at when it can be (not for root's process
// seen by the station's user); otherwise its name, which only the process
// itself, of the station's accounts, could have changed.
bool runsAnotherProgram(pid_t pid)
{
    std::error_code ec;
    const std::string folder = "/proc/" + std::to_string(pid);
    (void)std::filesystem::read_symlink(folder + "/exe", ec);
    if (!ec)
        return !IsRoomServiceProcess(pid);
    std::ifstream commFile(folder + "/comm");
    std::string comm;
    if (!std::getline(commFile, comm))
        return true;
    // The kernel keeps the first 15 bytes of the name.
    return comm != GetRoomServiceName().substr(0, 15);
}

// How the kernel's lock table names the file open at descriptor: the device
// of the file system that the open file belongs to and its inode number, as
// "major:minor:inode" ("%02x:%02x:%lu"). The device is the one of its mount,
// not the one stat reports: a stacked file system may report other devices
// to stat (an overlay whose layers lie on different file systems reports a
// device of each layer), while the table prints the device of the file
// system itself. Both come from the open file (its mount and
// inode number in /proc/self/fdinfo, the mount's device in
// /proc/self/mountinfo), never from a name; where they cannot be read, from
// stat.
std::string lockTableId(int descriptor)
{
    struct stat st {};
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0)
        return {};
    unsigned long long inode = st.st_ino;
    unsigned deviceMajor = major(st.st_dev);
    unsigned deviceMinor = minor(st.st_dev);
    std::string mount;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptor));
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "mnt_id:")
            fields >> mount;
        else if (key == "ino:")
            fields >> inode;
    }
    // Lines such as "36 25 0:32 / /opt rw,relatime - overlay overlay rw,...".
    std::ifstream mounts("/proc/self/mountinfo");
    while (!mount.empty() && std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device;
        if (!(fields >> id >> parent >> device) || id != mount)
            continue;
        unsigned a = 0, b = 0;
        char colon = 0;
        std::istringstream numbers(device);
        if (numbers >> a >> colon >> b && colon == ':') {
            deviceMajor = a;
            deviceMinor = b;
        }
        break;
    }
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", deviceMajor, deviceMinor, inode);
    return id;
}

// Whether a line of the kernel's lock listing is the exclusive flock of the
// file that id names ("major:minor:inode", lockTableId); named is the pid it
// gives. Lines such as "3: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"; a
// waiter's line has "->" after the number.
bool exclusiveFlockLine(const std::string &line, const std::string &id, long &named)
{
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, device;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK")
        return false;
    if (!(fields >> advisory >> mode >> pid >> device))
        return false;
    if (mode != "WRITE" || device != id)
        return false;
    named = pid;
    return true;
}

// Whether the lock table has an entry for the flock on descriptor's file;
// pid is the process it names. Seen from a pid namespace below the first, a
// lock whose taker has ended (its pid freed) or lives outside has no entry.
// Slow after a quiet spell: the kernel lets a reader of the table in only
// once every flock under way on the machine has finished, which takes a
// grace period of its read-copy-update (ten milliseconds and more).
bool lockTableEntry(int descriptor, pid_t &pid)
{
    const std::string id = lockTableId(descriptor);
    if (id.empty())
        return false;
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        long named = 0;
        if (exclusiveFlockLine(line, id, named)) {
            pid = named > 0 ? static_cast<pid_t>(named) : 0;
            return true;
        }
    }
    return false;
}

// The whole of a small file, opened relative to folder; "" when it cannot be
// read.
std::string readAt(int folder, const char *name)
{
    const int fd = retryOnInterrupt([&] { return ::openat(folder, name, O_RDONLY | O_CLOEXEC); });
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Whether pid holds the exclusive flock of the file that id names and took
// it itself: one of its descriptors is of the lock's open description (the
// kernel lists a lock under every descriptor of the description that holds
// it, as "lock:" lines of the descriptor's fdinfo) and the lock names pid as
// its taker. Only what pid's own files say, never the machine's lock table.
// False also where pid's descriptors cannot be looked into (another account's
// process, seen by one that is not root).
bool tookAndHolds(pid_t pid, const std::string &id)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR *descriptors = ::opendir(path.c_str());
    if (descriptors == nullptr)
        return false;
    bool holds = false;
    while (!holds) {
        const dirent *entry = ::readdir(descriptors);
        if (entry == nullptr)
            break;
        if (entry->d_name[0] == '.')
            continue;
        std::istringstream info(readAt(::dirfd(descriptors), entry->d_name));
        std::string line;
        while (!holds && std::getline(info, line)) {
            long named = 0;
            holds = line.compare(0, 5, "lock:") == 0 && exclusiveFlockLine(line.substr(5), id, named) && named == pid;
        }
    }
    ::closedir(descriptors);
    return holds;
}

// The processes whose name is the room service's, as the kernel keeps it
// (its first 15 bytes), without the one of pid skip.
std::vector<pid_t> roomServiceNamed(pid_t skip)
{
    std::vector<pid_t> found;
    const std::string name = GetRoomServiceName().substr(0, 15) + "\n";
    DIR *processes = ::opendir("/proc");
    if (processes == nullptr)
        return found;
    char comm[64];
    while (const dirent *entry = ::readdir(processes)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == skip)
            continue;
        std::snprintf(comm, sizeof comm, "%ld/comm", pid);
        if (readAt(::dirfd(processes), comm) == name)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(processes);
    return found;
}

bool ended(int pidfd)
{
    pollfd end{pidfd, POLLIN, 0};
    return ::poll(&end, 1, 0) != 0;
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

ZR_StationLock::ZR_StationLock(const std::filesystem::path &settingsFile, bool take)
{
    if (settingsFile.empty())
        return;
    settingsName = settingsFile.filename().string();
    lockPath = (settingsFile.parent_path() / lockFileName).string();
    folder = openFolder(settingsFile.parent_path());
    if (folder < 0)
        return;
    file = openLockFile(take);
    if (take)
        takeIfFree();
}

ZR_StationLock::~ZR_StationLock()
{
    if (file >= 0)
        ::close(file);
    if (folder >= 0)
        ::close(folder);
}

std::vector<int> ZR_StationLock::descriptors() const
{
    std::vector<int> open;
    for (const int fd : {folder, file}) {
        if (fd >= 0)
            open.push_back(fd);
    }
    return open;
}

int ZR_StationLock::openLockFile(bool create)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    bool missing = false; // and a making of it failed
    for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
        fd = retryOnInterrupt([&] { return ::openat(folder, lockFileName, flags); });
        if (fd >= 0 || errno != ENOENT || !create)
            break;
        fd = retryOnInterrupt([&] { return ::openat(folder, lockFileName, flags | O_CREAT | O_EXCL, 0600); });
        missing = fd < 0 && errno != EEXIST;
        if (missing)
            break; // else made by another start-up meanwhile: open that one
    }
    if (fd < 0) {
        const std::string remedy = "give the settings folder with what it holds to the account that runs the "
                                   "station (as root: chown -R <user>: " +
                                   std::filesystem::path(lockPath).parent_path().string() + ")";
        if (errno == ELOOP)
            refused = lockPath + " is a symbolic link";
        // Such as a folder left root's, that only settings.json was taken
        // out of.
        else if (missing && errno == EACCES)
            refused = lockPath + " is missing and cannot be made by this account (uid=" +
                      std::to_string(::geteuid()) + ") in a folder it may not write: " + remedy;
        // Such as root's, left by a station that root ran before the folder
        // was given to the station's user.
        else if (errno == EACCES)
            refused = lockPath + " cannot be opened by this account (uid=" + std::to_string(::geteuid()) + "): " +
                      remedy;
        return -1;
    }
    // Anything else was put there by someone else, or may have been opened
    // by another account before it got its present owner and mode.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 077) != 0 ||
        !stationAccount(st.st_uid)) {
        refused = lockPath + " is not the station's lock file (uid=" + std::to_string(st.st_uid) +
                  ", mode=" + octal(st.st_mode) + ", links=" + std::to_string(st.st_nlink) +
                  (S_ISREG(st.st_mode) ? "" : ", not a regular file") + ")";
        ::close(fd);
        return -1;
    }
    // Owned like settings.json, so that the station's user can open one that
    // root made (also one made before settings.json was given to that user).
    struct stat settings {};
    if (create && ::geteuid() == 0 && st.st_uid == 0 &&
        ::fstatat(folder, settingsName.c_str(), &settings, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(settings.st_mode) &&
        settings.st_uid != 0)
        (void)::fchown(fd, settings.st_uid, settings.st_gid);
    return fd;
}

bool ZR_StationLock::takeOverInThisProcess()
{
    if (!locked)
        return false;
    // A second open description of the same file or folder, whatever its path
    // now leads to.
    int &fd = file >= 0 ? file : folder;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = retryOnInterrupt([&] { return ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (own < 0)
        return true; // keep the inherited lock: one station all the same
    // Another open description cannot take the lock while the inherited one
    // holds it: release, then take. A start-up that slips in between wins, and
    // this daemon gives way.
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = own;
    locked = false;
    inThisProcess = true;
    return takeIfFree();
}

bool ZR_StationLock::takeIfFree()
{
    const int fd = lockDescriptor();
    if (fd < 0 || locked)
        return locked;
    if (retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        locked = true;
        busy = false;
        if (inThisProcess)
            heldHere.store(true);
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
    return folder >= 0 && !settingsName.empty() &&
           ::fstatat(folder, settingsName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == uid;
}

bool ZR_StationLock::stationAccounts(const uid_t (&uids)[4]) const
{
    for (const uid_t uid : uids) {
        if (!stationAccount(uid))
            return false;
    }
    return true;
}

bool ZR_StationLock::isStationProcess(pid_t pid) const
{
    if (pid <= 0)
        return false;
    // Pinned: the answer is about one process, not about whatever took its
    // pid while it was looked at.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
    if (pidfd < 0)
        return false;
    uid_t uids[4];
    const bool station = processUids(pid, uids) && stationAccounts(uids) && IsRoomServiceProcess(pid) && !ended(pidfd);
    ::close(pidfd);
    return station;
}

ZR_StationLock::Holder ZR_StationLock::holderOf(int descriptor, pid_t candidate) const
{
    // The station is found where it is looked for, from its own descriptors:
    // the lock table is read only where no room service of the station's
    // accounts is seen to have taken the lock and to hold it (none runs, or
    // the station's account is root's and the looker's is not, which may not
    // look into root's processes), and it then says what holds the lock.
    if (const std::string id = lockTableId(descriptor); !id.empty()) {
        if (candidate > 0 && isStationHolder(candidate, id))
            return Holder{Holder::station, candidate};
        for (const pid_t named : roomServiceNamed(candidate)) {
            if (isStationHolder(named, id))
                return Holder{Holder::station, named};
        }
    }
    Holder found;
    pid_t pid = 0;
    if (!lockTableEntry(descriptor, pid) || pid <= 0)
        return found; // free, or no process named
    // Held: by the station only when a room service of its accounts is seen
    // holding it. A pid that is gone (seen from the first pid namespace, the
    // table keeps the number of a taker that has ended) is another program.
    found.kind = Holder::otherProgram;
    found.pid = pid;
    // Pinned, then confirmed as the holder: while the descriptor's process
    // lives, the pid's files are that process's.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
    if (pidfd < 0)
        return found;
    pid_t again = 0;
    uid_t uids[4];
    if (!lockTableEntry(descriptor, again) || again != pid) {
        found = Holder{}; // released or handed on meanwhile: look again
    } else if (processUids(pid, uids)) {
        if (stationAccounts(uids) && !runsAnotherProgram(pid))
            found.kind = Holder::station;
        if (ended(pidfd))
            found = Holder{}; // what was seen may be its successor's: look again
    }
    ::close(pidfd);
    return found;
}

bool ZR_StationLock::isStationHolder(pid_t pid, const std::string &id) const
{
    // Pinned: what is read of it is of one process, the lock's taker, while
    // it holds it.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
    if (pidfd < 0)
        return false;
    uid_t uids[4];
    const bool station = tookAndHolds(pid, id) && processUids(pid, uids) && stationAccounts(uids) &&
                         !runsAnotherProgram(pid) && !ended(pidfd);
    ::close(pidfd);
    return station;
}

ZR_StationLock::Holder ZR_StationLock::whoHolds(pid_t candidate) const
{
    return holderOf(lockDescriptor(), candidate);
}

pid_t ZR_StationLock::stationOnFolder(pid_t candidate) const
{
    if (file < 0)
        return 0;
    const Holder holder = holderOf(folder, candidate);
    return holder.kind == Holder::station ? holder.pid : 0;
}

bool ZR_StationLock::heldByThisProcess()
{
    return heldHere.load();
}
