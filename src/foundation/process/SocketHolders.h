// Which processes hold a socket, and whose descendants they are: read from
// /proc (each process's open descriptors and its parent). The loopback
// channel tells a sending socket's inode; the receivers of the room's own
// announcements ask here whether only the room's processes hold it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace utils::sys {

// The processes that have the socket with this inode open (each once);
// nothing when /proc cannot be read. Processes of other users whose
// descriptors cannot be read are not seen.
std::optional<std::vector<pid_t>> socketHolders(std::uint64_t inode);

// The parent of pid, from /proc/<pid>/stat; 0 when it cannot be read.
pid_t parentOf(pid_t pid);

// Whether pid runs the program file at `program` (the same file, also through
// links; compared by device and inode).
bool runsProgram(pid_t pid, const std::filesystem::path &program);

// Whether the socket is held, and held only by processes that are a root
// (isRoot) or descend from one, the parents followed up to the first root.
bool heldOnlyByDescendantsOf(std::uint64_t inode, const std::function<bool(pid_t)> &isRoot);

} // namespace utils::sys
