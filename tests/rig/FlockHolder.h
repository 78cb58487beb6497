// A process that holds the flock of a file until it is told to let go, and
// whether a process has a file open: for tests of programs that wait for
// that lock.
#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

// A child process that opens the file (read-only) as the given user and
// group, takes its exclusive flock and keeps it until release() or its end.
class FlockHolder {
public:
    FlockHolder(const std::string &path, uid_t uid, gid_t gid);
    ~FlockHolder();
    FlockHolder(const FlockHolder &) = delete;
    FlockHolder &operator=(const FlockHolder &) = delete;

    // True once the child holds the lock.
    bool holding() const { return held; }
    // Ends the child, which lets the lock go; waits for its end.
    void release();

private:
    pid_t child = -1;
    int keep = -1; // closing it tells the child to go
    bool held = false;
};

// True while the process has a descriptor open on the file that is now at
// path (compared by device and inode).
bool hasOpen(pid_t pid, const std::string &path);

} // namespace testsupport
