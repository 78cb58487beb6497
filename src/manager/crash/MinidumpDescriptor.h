// Where a minidump goes: the full name of the dump file, kept in a fixed buffer
// so that the signal handler can fill it without allocating.
#pragma once

#include <cstddef>

namespace kv::crash {

class MinidumpDescriptor {
public:
    static constexpr std::size_t MaxPath = 4096;

    const char *path() const { return pathText; }

    // Sets folder + "/" + name (no doubled "/"); a text that does not fit is cut.
    // Async-signal-safe.
    void setPath(const char *folder, const char *name);

private:
    char pathText[MaxPath] = {};
};

} // namespace kv::crash
