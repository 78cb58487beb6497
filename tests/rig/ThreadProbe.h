// Looks at the threads of the test process through /proc/self/task.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

pid_t currentTid();
// The names (comm) of every thread of this process.
std::vector<std::string> threadNames();
// The kernel's state letter of one thread ('R', 'S', ...), '?' when gone.
char threadState(pid_t tid);
// True when the thread sleeps in a futex wait. Where the kernel does not show
// the wait channel, a sleeping thread counts.
bool blockedInFutex(pid_t tid);

} // namespace testsupport
