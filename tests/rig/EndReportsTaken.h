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
#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

namespace testsupport {

// The process PID's socket diagnostics queues are read empty, and every
// thread of it sleeps (but the calling one, where PID is this process): none
// sits between reading a report and stamping it (a thread there runs, or
// waits to run). Where PID is this process, open no EndReports of the test's
// own meanwhile: its queue would never be read.
inline bool endReportsTakenBy(pid_t pid)
{
    if (!endReportsReadBy(pid))
        return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = ::opendir(folder.c_str());
    if (!tasks)
        return false;
    const pid_t self = pid == ::getpid() ? currentTid() : 0;
    bool asleep = true;
    while (const dirent *task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const pid_t tid = static_cast<pid_t>(std::stol(task->d_name));
        const char state = statState(readFile(folder + "/" + task->d_name + "/stat"));
        // Gone (no state) meanwhile: it stamps nothing any more.
        if (tid != self && state != 'S' && state != 0) {
            asleep = false;
            break;
        }
    }
    ::closedir(tasks);
    return asleep;
}

inline bool endReportsTakenHere()
{
    return endReportsTakenBy(::getpid());
}

} // namespace testsupport
