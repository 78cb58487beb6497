// One thread of another process stopped while the object lives, the other
// threads going on (ptrace's interrupt, the test process its tracer): the
// thread of a process that sits in one of the given system calls, e.g. the
// listener of a loopback channel in its receive, so that what is sent meanwhile waits in
// the queue while the rest of the program works. Let go when the object goes.
#pragma once

#include <initializer_list>

#include <sys/types.h>

namespace testsupport {

class FrozenThread {
public:
    // The first thread of pid that sits in a system call of these numbers
    // (SYS_recvmsg, ...) and is not frozen yet (by an object before this
    // one), waited for while none does.
    FrozenThread(pid_t pid, std::initializer_list<long> syscallNumbers);
    ~FrozenThread();
    FrozenThread(const FrozenThread &) = delete;
    FrozenThread &operator=(const FrozenThread &) = delete;

    // Whether the thread was found and seen stopped.
    bool stopped = false;

private:
    pid_t tid = -1;
};

} // namespace testsupport
