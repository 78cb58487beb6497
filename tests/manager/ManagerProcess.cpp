#include "manager/ManagerProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rig/TestSupport.h"

namespace managertest {

ManagerProcess::ManagerProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                               const std::vector<std::string> &unset)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/manager-process-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    dir = pattern;
    outputPath = dir + "/output.txt";
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(out, 1);
        dup2(out, 2);
        for (const std::string &name : unset)
            unsetenv(name.c_str());
        for (const std::string &entry : env) {
            const auto eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    close(out);
}

ManagerProcess::~ManagerProcess()
{
    if (child > 0 && !reaped) {
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string ManagerProcess::output() const
{
    return testsupport::readFile(outputPath);
}

int ManagerProcess::countLines(const std::string &line) const
{
    std::istringstream in(output());
    std::string l;
    int n = 0;
    while (std::getline(in, l))
        n += l == line;
    return n;
}

bool ManagerProcess::waitForLine(const std::string &line, std::chrono::milliseconds limit) const
{
    return testsupport::waitUntil([&] { return countLines(line) > 0; }, limit);
}

std::optional<int> ManagerProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (reaped)
        return std::nullopt;
    int status = 0;
    const bool ended = testsupport::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
    if (!ended)
        return std::nullopt;
    reaped = true;
    return status;
}

void ManagerProcess::kill(int signal)
{
    if (!reaped)
        ::kill(child, signal);
}

std::string managerProgram(const std::string &name)
{
    return testsupport::binDir() + "/../tests/manager/programs/" + name;
}

} // namespace managertest
