/*
 * Runs shell commands with their standard output captured in a file. createOutputFile makes a
 * private temporary file, runShell spawns "/bin/sh -c" with standard output on it and waits, and
 * readAll rewinds and reads it back, after which the file is closed and unlinked. The time-limited
 * doSystemCall runs that chain on a detached thread and collects the text through a promise and
 * future. The mode overload either captures synchronously or hands the command to std::system.
 */
#include "foundation/process/SystemCalls.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "foundation/log/ZRLog.h"

extern char **environ;

namespace zr::system_calls {

namespace {

std::string outputFolder()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// Creates the output file; returns its descriptor (or -1) and its path.
int createOutputFile(std::string &path)
{
    std::string name = outputFolder() + "/command_output_XXXXXX.txt";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // The suffix length 4 keeps ".txt" after the XXXXXX. O_CLOEXEC keeps the descriptor out of
    // other children.
    const int fd = mkostemps(buffer.data(), 4, O_CLOEXEC);
    path = fd >= 0 ? std::string(buffer.data()) : std::string();
    return fd;
}

// Runs "/bin/sh -c command" with standard output on stdoutFd and waits for it
// to end.
void runShell(const std::string &command, int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copy on standard output carries no close-on-exec flag, so the shell still writes
    // into the file.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    std::vector<char> text(command.begin(), command.end());
    text.push_back('\0');
    char *argv[] = {shell, dashC, text.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // When the spawn fails, the command never runs, the file stays empty and the caller reads "".
    if (rc != 0)
        return;
    int status = 0;
    // ECHILD: someone else reaped it, so it has ended too.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string readAll(int fd)
{
    std::string text;
    // The shell's writes moved the file offset it shares with this descriptor, so reading starts
    // only after the rewind.
    if (lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return text;
}

} // namespace

std::string makeCommandOutputFilePath()
{
    std::string path;
    const int fd = createOutputFile(path);
    if (fd >= 0)
        close(fd);
    return path;
}

std::string runCommandCapturingOutput(const std::string &command)
{
    std::string path;
    const int fd = createOutputFile(path);
    if (fd < 0)
        return {};
    std::string text;
    try {
        runShell(command, fd);
        text = readAll(fd);
    } catch (...) {
        close(fd);
        unlink(path.c_str());
        throw;
    }
    close(fd);
    unlink(path.c_str());
    return text;
}

std::string doSystemCall(const std::string &command, std::chrono::milliseconds timeLimit)
{
    std::promise<std::string> promise;
    std::future<std::string> result = promise.get_future();
    // The thread owns copies of the command and promise. After a timeout it still finishes,
    // removes its file, and its result is dropped.
    std::thread([command, promise = std::move(promise)]() mutable {
        try {
            promise.set_value(runCommandCapturingOutput(command));
        } catch (...) {
            try {
                // set_exception may itself throw; swallowing that keeps any exception from leaving
                // the thread, which would terminate the program.
                promise.set_exception(std::current_exception());
            } catch (...) {
            }
        }
    }).detach();

    // Checking with a zero wait first lets a limit of 0 still return output that is already ready.
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (timeLimit.count() <= 0)
            return {};
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        if (result.wait_until(deadline) != std::future_status::ready)
            return {};
    }
    return result.get();
}

std::optional<std::string> doSystemCall(const std::string &command, OutputMode mode)
{
    switch (mode) {
    case OutputMode::WithPendingOutput:
        return runCommandCapturingOutput(command);
    case OutputMode::WithoutPendingOutput:
        break;
    default:
        ZR_LOG(DESKCORE, "%s: unsupported mode, we will use 'WithoutPendingOutput'", "doSystemCall");
        break;
    }
    // The exit status is discarded; this mode always yields nothing.
    const int status = std::system(command.c_str());
    (void)status;
    return std::nullopt;
}

} // namespace zr::system_calls
