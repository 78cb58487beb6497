// Which processes hold a socket, whose descendants they are, what they run and
// when they started: read from /proc (each process's open descriptors, its
// parent, its program file and its start). The receivers of the room's own
// announcements ask here whether only the room's processes hold every socket
// that may have sent a datagram (portHeldOnlyByDescendantsOf), and whether
// the datagram came after the room's start.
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

// The rule by which a datagram from 127.0.0.1:port counts as a tree's own.
// The kernel never picks `port` for a socket bound to port 0 or by its first
// send: it lies outside the ephemeral range as that stands now, in this
// network namespace, or is reserved (utils::net::kernelMayPickPort). And
// every UDP socket whose local port is `port`, on every local address, IPv4
// and IPv6 (but those that cannot send IPv4: bound to an IPv6 address of
// their own, or IPv6-only), connected or not, belongs to the station's
// accounts (IpcChannel::isStationUid) and is held only by the tree
// (heldOnlyByDescendantsOf). The source address of a datagram is no proof of
// its socket: a socket bound to any other local address at that port may give
// 127.0.0.1 as its source (IP_PKTINFO), and two sockets that both allow it
// (SO_REUSEADDR) share 127.0.0.1:port itself. Nor is a port the kernel
// picked: any account's socket on another address may be handed the same
// port (IP_LOCAL_PORT_RANGE narrows the pick to it), send from it and leave
// it without ending (connect(AF_UNSPEC)), unlisted at the port and never
// reported as ended there. False as well when the range cannot be read, when
// there is no socket at the port, when the kernel cannot list them, and for a
// socket whose holders cannot be seen. Sockets at the port that ended before
// the listing are not seen here: the caller asks the channel's end watch
// about those (IpcChannel::portKeptSince). `why` (when given) says what
// refused it, and for a port the kernel may pick, what the room must do.
bool portHeldOnlyByDescendantsOf(std::uint16_t port, const std::function<bool(pid_t)> &isTop,
                                 std::string *why = nullptr);

} // namespace utils::sys
