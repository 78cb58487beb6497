// Which processes hold a socket, whose descendants they are, what they run and
// when they started: read from /proc (each process's open descriptors, its
// parent, its program file and its start). The loopback channel tells a
// sending socket's inode; the receivers of the room's own announcements ask
// here whether only the room's processes hold it, and whether a datagram came
// after the room's start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace utils::sys {

// The processes that have the socket with this inode open (each once);
// nothing when /proc cannot be read. Processes of other users whose
// descriptors cannot be read are not seen.
std::optional<std::vector<pid_t>> socketHolders(std::uint64_t inode);

// The parent of pid, from /proc/<pid>/stat; 0 when it cannot be read.
pid_t parentOf(pid_t pid);

// One process as it was started: its pid and its start (in clock ticks after
// the boot, from /proc/<pid>/stat), so that a process that got the pid after
// it had ended is never taken for it. A program it execs keeps both.
struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;

    bool operator==(const ProcessIdentity &other) const
    {
        return pid == other.pid && startTicks == other.startTicks;
    }
};

// The identity of whatever process has this pid now (also a zombie); nothing
// when there is none or it cannot be read.
std::optional<ProcessIdentity> identityOf(pid_t pid);
// Whether the pid still belongs to this process (also while it is a zombie
// that its parent has not reaped yet).
bool stillThere(const ProcessIdentity &process);
// "<pid>:<start ticks>", and back (nothing for any other text).
std::string identityText(const ProcessIdentity &process);
std::optional<ProcessIdentity> parseIdentity(std::string_view text);

// A moment on the system clock (CLOCK_REALTIME) by which the process had
// surely started: the kernel keeps the start in whole clock ticks, so this is
// the end of the start's tick. Whatever happened after it happened after the
// start; something up to one tick after the start may be taken for earlier.
std::chrono::system_clock::time_point startedBy(const ProcessIdentity &process);
// Whether a moment of the system clock surely came after the process's start.
bool surelyAfterStart(std::chrono::system_clock::time_point moment, const ProcessIdentity &process);

// Whether pid runs the program file at `program`: its program file is that
// file (also through links; compared by device and inode), or it is a shell
// (/bin/sh, /bin/bash) running that file as its script, named by its full
// path, as the kernel starts a script whose first line names the shell.
bool runsProgram(pid_t pid, const std::filesystem::path &program);

// Whether the socket is held, and held only by processes that are the top of
// a tree (isTop) or descend from one, the parents followed up to the first
// top.
bool heldOnlyByDescendantsOf(std::uint64_t inode, const std::function<bool(pid_t)> &isTop);

} // namespace utils::sys
