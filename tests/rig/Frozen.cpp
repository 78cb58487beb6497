/*
 * Stops a process with SIGSTOP and waits until every thread's stat state reads T, since the stop
 * reaches threads one at a time. The destructor resumes it with SIGCONT.
 */
#include "rig/Frozen.h"

#include <csignal>
#include <filesystem>
#include <string>

#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"

namespace testsupport {

Frozen::Frozen(pid_t pid) : pid(pid)
{
    if (::kill(pid, SIGSTOP) != 0)
        return;
    stopped = waitUntil([pid] {
        std::error_code ec;
        bool all = true;
        for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
            all = all && statState(readFile(task.path().string() + "/stat")) == 'T';
        return all && !ec;
    });
}

Frozen::~Frozen()
{
    ::kill(pid, SIGCONT);
}

} // namespace testsupport
