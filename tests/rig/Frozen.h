// Every thread of a process stopped by SIGSTOP while the object lives (so that
// nothing it would read meanwhile is read before its sender has closed, or so
// that it cannot answer meanwhile); SIGCONT when it goes.
#pragma once

#include <sys/types.h>

namespace testsupport {

class Frozen {
public:
    explicit Frozen(pid_t pid);
    ~Frozen();
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;

    // Whether every thread was seen stopped.
    bool stopped = false;

private:
    pid_t pid;
};

} // namespace testsupport
