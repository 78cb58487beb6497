#include "service/ZR_StationLock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/openat2.h>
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

} // namespace

ZR_StationLock::ZR_StationLock(const std::filesystem::path &settingsFolder, bool take)
{
    fd = openFolder(settingsFolder);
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

bool ZR_StationLock::heldByThisProcess()
{
    return heldHere.load();
}
