#include "rig/SpawnCapture.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {

namespace {

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (std::string &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

SpawnedProgram::SpawnedProgram(const std::string &program, const std::vector<std::string> &args,
                               const std::vector<std::string> &environment)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = environment;
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argvPointers.data(),
                               envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    outFd = fds[0];
}

SpawnedProgram::~SpawnedProgram()
{
    if (child > 0)
        finish();
}

SpawnResult SpawnedProgram::finish()
{
    SpawnResult result;
    if (child <= 0)
        return result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(outFd, buffer, sizeof buffer);
        if (n > 0)
            result.out.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(outFd);
    outFd = -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);
    return result;
}

SpawnResult spawnCapture(const std::string &program, const std::vector<std::string> &args,
                         const std::vector<std::string> &environment)
{
    SpawnedProgram spawned(program, args, environment);
    return spawned.finish();
}

std::vector<std::string> environmentWith(const std::vector<std::string> &remove,
                                         const std::vector<std::string> &add)
{
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool drop = false;
        for (const std::string &r : remove)
            drop = drop || r == name;
        if (!drop)
            result.push_back(text);
    }
    result.insert(result.end(), add.begin(), add.end());
    return result;
}

std::string besideTestProgram(const std::string &relative)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        throw std::runtime_error("cannot read /proc/self/exe");
    std::string self(buffer, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + relative;
}

} // namespace testsupport
