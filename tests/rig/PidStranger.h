// A stranger process that takes over a pid this test process used before
// (rig only: the next pid of the rig's pid namespace is set by hand).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace testsupport {

// Sets the namespace's last pid so that the next child gets pid, then forks a
// shell that appends "ready" to the log, "TERM" or "INT" for each of those
// signals, and runs until killed. The child's pid (another pid when some other
// process got there first; the caller kills and reaps it then), or -1 when
// fork fails.
pid_t startStrangerAt(std::int64_t pid, const std::string &log);

} // namespace testsupport
