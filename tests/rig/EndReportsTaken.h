// Whether the code under test in this process has taken in every report of
// ended sockets sent to it so far, stamps included: a program stamps an end
// with the time it reads its report, so an end whose report it has read but
// not yet stamped still counts as one after whatever comes meanwhile.
// Header-only.
#pragma once

#include <dirent.h>
#include <string>
#include <unistd.h>

#include "rig/EndReports.h"
#include "rig/ThreadProbe.h"

namespace testsupport {

// This process's socket diagnostics queues are read empty, and every other
// thread of it sleeps: none sits between reading a report and stamping it
// (a thread there runs, or waits to run). Open no EndReports of the test's
// own meanwhile: its queue would never be read.
inline bool endReportsTakenHere()
{
    if (!endReportsReadBy(::getpid()))
        return false;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    const pid_t self = currentTid();
    bool asleep = true;
    while (const dirent *task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const pid_t tid = static_cast<pid_t>(std::stol(task->d_name));
        const char state = threadState(tid);
        // Gone ('?') meanwhile: it stamps nothing any more.
        if (tid != self && state != 'S' && state != '?') {
            asleep = false;
            break;
        }
    }
    ::closedir(tasks);
    return asleep;
}

} // namespace testsupport
