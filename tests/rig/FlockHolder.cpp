/*
 * Starts a child that takes a file's exclusive flock as another account and holds it until a pipe
 * closes. The constructor and release() share the child's pid and the kept pipe end, and the
 * destructor calls release(), so the lock ends with the object. hasOpen looks through /proc for
 * whether a process has a file open.
 */
#include "rig/FlockHolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

FlockHolder::FlockHolder(const std::string &path, uid_t uid, gid_t gid)
{
    int ready[2];
    int go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const std::string file = path;
    child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls: the parent may have threads.
        ::close(ready[0]);
        ::close(go[1]);
        // Supplementary groups are dropped only when running as root. The gid is set before the
        // uid, since after setresuid the child could no longer change it.
        if ((::getuid() == 0 && ::setgroups(0, nullptr) != 0) || ::setresgid(gid, gid, gid) != 0
            || ::setresuid(uid, uid, uid) != 0)
            ::_exit(1);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        const char yes = 'y';
        if (::write(ready[1], &yes, 1) != 1)
            ::_exit(1);
        char byte = 0;
        // Blocks until the parent closes its end of go and read returns 0; the lock goes when
        // _exit closes fd.
        while (::read(go[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    keep = go[1];
    char yes = 0;
    // The write end of ready is closed here, so if the child exits before locking, read sees end
    // of file and held stays false.
    held = child > 0 && ::read(ready[0], &yes, 1) == 1;
    ::close(ready[0]);
}

FlockHolder::~FlockHolder()
{
    release();
}

void FlockHolder::release()
{
    // Closing keep first ends the child's read loop; waiting before it would block forever.
    if (keep >= 0) {
        ::close(keep);
        keep = -1;
    }
    if (child > 0) {
        ::waitpid(child, nullptr, 0);
        child = -1;
    }
    held = false;
}

bool hasOpen(pid_t pid, const std::string &path)
{
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0)
        return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st {};
        // fstatat follows each fd link, so the match is by device and inode of the open file, not
        // by its name.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && st.st_dev == wanted.st_dev
            && st.st_ino == wanted.st_ino)
            found = true;
    }
    ::closedir(dir);
    return found;
}

} // namespace testsupport
