#include "rig/ProcFiles.h"

#include "rig/TestSupport.h"

namespace testsupport {

char statState(const std::string &statText)
{
    // The name may hold ')' itself: the last one closes it.
    const auto close = statText.rfind(')');
    if (close == std::string::npos || close + 2 >= statText.size())
        return 0;
    return statText[close + 2];
}

char processState(pid_t pid)
{
    return statState(readFile("/proc/" + std::to_string(pid) + "/stat"));
}

bool execed(std::int64_t pid, const std::string &program)
{
    const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.rfind(program + '\0', 0) == 0;
}

} // namespace testsupport
