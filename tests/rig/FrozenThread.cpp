/*
 * Finds a thread of a process that sits in one of the given system calls and stops only that
 * thread, by seizing and interrupting it with ptrace, while its other threads run on. The
 * destructor detaches it, so it goes on.
 */
#include "rig/FrozenThread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/ptrace.h>
#include <sys/wait.h>

#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"

namespace testsupport {

namespace {

// A thread of pid in one of those system calls now ("<number> <arguments...>"
// in its syscall file) and not frozen already, or -1.
pid_t threadInSyscall(pid_t pid, std::initializer_list<long> syscallNumbers)
{
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string text = readFile(task.path().string() + "/syscall");
        char *end = nullptr;
        const long number = std::strtol(text.c_str(), &end, 10);
        // A syscall file that does not start with a number leaves end at the start, and that
        // thread is skipped.
        if (end == text.c_str() || std::find(syscallNumbers.begin(), syscallNumbers.end(), number) == syscallNumbers.end())
            continue;
        const pid_t tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
        // TracerPid 0 means no tracer is attached, so a thread frozen already is not taken again.
        if (statusField(tid, "TracerPid") == "0")
            return tid;
    }
    return -1;
}

} // namespace

FrozenThread::FrozenThread(pid_t pid, std::initializer_list<long> syscallNumbers)
{
    if (!waitUntil([&] { return (tid = threadInSyscall(pid, syscallNumbers)) > 0; }))
        return;
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
        tid = -1;
        return;
    }
    // On failure tid stays set, so the destructor still detaches, but stopped stays false.
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0)
        return;
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(tid, &status, __WALL);
    while (got < 0 && errno == EINTR);
    stopped = got == tid && WIFSTOPPED(status);
}

FrozenThread::~FrozenThread()
{
    if (tid > 0)
        ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
}

} // namespace testsupport
