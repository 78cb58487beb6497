#include "rig/ThreadProbe.h"

#include "rig/TestSupport.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

pid_t currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return names;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string comm = readFile(std::string("/proc/self/task/") + e->d_name + "/comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (!comm.empty())
            names.push_back(comm);
    }
    closedir(dir);
    return names;
}

char threadState(pid_t tid)
{
    const std::string stat = readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return '?';
    return stat[close + 2];
}

bool blockedInFutex(pid_t tid)
{
    if (threadState(tid) != 'S')
        return false;
    const std::string wchan = readFile("/proc/self/task/" + std::to_string(tid) + "/wchan");
    if (wchan.empty() || wchan == "0")
        return true;
    return wchan.find("futex") != std::string::npos;
}

} // namespace testsupport
