/*
 * Forks one shell child after writing ns_last_pid, so the kernel hands out the requested pid next
 * unless another fork comes first.
 */
#include "rig/PidStranger.h"

#include "rig/TestSupport.h"

#include <unistd.h>

namespace testsupport {

pid_t startStrangerAt(std::int64_t pid, const std::string &log)
{
    // For a request of 5000, 4999 is written.
    writeFile("/proc/sys/kernel/ns_last_pid", std::to_string(pid - 1));
    const std::string script = "trap 'echo TERM >> " + log + "' TERM; trap 'echo INT >> " + log +
                               "' INT; echo ready >> " + log + "; while :; do sleep 0.05; done";
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "/bin/sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

} // namespace testsupport
