// Minidump writer for a crashing Linux AMD64 process, safe to start from a
// signal handler: all memory it uses is reserved by the constructor; the dump
// itself is written by a helper process cloned from the crashing one, which
// stops the other threads with ptrace, reads their registers and the process's
// memory through the kernel, and writes threads (with stacks), modules (with
// GNU build ids), the exception, system information and the Linux /proc files.
//
// Errors: the constructor throws std::system_error when the memory cannot be
// reserved; writeDump reports failure by its result only.
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/types.h>
#include <ucontext.h>

namespace kv::crash {

// What the signal handler saw of the crashing thread.
struct CrashContext {
    pid_t pid = 0;
    pid_t tid = 0;
    siginfo_t info{};
    ucontext_t context{};
    bool hasFloatState = false;
    std::uint8_t floatState[512] = {}; // FXSAVE layout, copied out of the ucontext
};

class MinidumpWriter {
public:
    // Largest part of one thread's stack that goes into the dump, counted from
    // the stack pointer towards the stack's base.
    static constexpr std::size_t MaxStackBytes = 256 * 1024;
    static constexpr std::size_t MaxThreads = 1024;
    // A helper still writing after this long is ended; the dump counts as failed.
    static constexpr unsigned HelperTimeLimitSeconds = 20;

    MinidumpWriter();
    ~MinidumpWriter();
    MinidumpWriter(const MinidumpWriter &) = delete;
    MinidumpWriter &operator=(const MinidumpWriter &) = delete;

    // Fills crash from a signal handler's arguments. Async-signal-safe.
    static void capture(CrashContext &crash, siginfo_t *info, void *ucontext);

    // Writes the dump of the calling process into fd (a new, empty file).
    // True when the dump is complete. Async-signal-safe; one call per crash.
    bool writeDump(int fd, const CrashContext &crash);

    struct Arena; // work memory of the helper process

private:
    static int helperMain(void *self);
    bool runHelper();

    Arena *arena = nullptr;
    std::size_t arenaBytes = 0;
    void *helperStack = nullptr;
    std::size_t helperStackBytes = 0;
    int goPipe[2] = {-1, -1};
    int dumpFd = -1;
    const CrashContext *crash = nullptr;
};

} // namespace kv::crash
