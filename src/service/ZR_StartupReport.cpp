/*
 * Carries one status line over a pipe from the daemon to the process that started it. open creates
 * the pipe; after that one process keeps the read end and calls waitInInvokingProcess, and the
 * other calls adoptInDaemon and then ready or failed. The line is "R" for a start, or "F" with the
 * reason and optional advice, ended by a newline. Only the first report is sent.
 */
#include "service/ZR_StartupReport.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Between the reason and the advice in a failure's line.
constexpr char adviceSeparator = '\x1f';

std::mutex reportMutex;
// -1 means nothing can be sent: before adoptInDaemon, and after the first report has closed the
// pipe.
int reportFd = -1; // guarded by reportMutex

void report(const std::string &line)
{
    std::lock_guard<std::mutex> guard(reportMutex);
    if (reportFd < 0)
        return;
    const std::string text = line + "\n";
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(reportFd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the invoking process is gone (SIGPIPE is ignored)
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(reportFd);
    reportFd = -1;
}

} // namespace

bool ZR_StartupReport::open()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readFd = fds[0];
    writeFd = fds[1];
    return true;
}

int ZR_StartupReport::waitInInvokingProcess()
{
    ::close(writeFd);
    writeFd = -1;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    bool ended = false;
    bool timedOut = false;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{readFd, POLLIN, 0};
        // Adding 1 ms covers what duration_cast truncated, so poll does not wake just short of the
        // deadline.
        const int r = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno == EINTR)
            continue;
        // A poll timeout (r == 0) loops back so the deadline check decides.
        if (r <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = true; // every write end is closed: the daemon is gone
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(readFd);
    readFd = -1;

    const std::size_t lineEnd = text.find('\n');
    // Only the first byte is checked. For example "Fport busy\x1fretry\n" prints "port busy", then
    // "retry" on its own line.
    if (lineEnd != std::string::npos && !text.empty() && text[0] == 'R')
        return 0;
    if (lineEnd != std::string::npos && !text.empty() && text[0] == 'F') {
        const std::string line = text.substr(1, lineEnd - 1);
        const std::size_t separator = line.find(adviceSeparator);
        std::cerr << "Could not start the KVRS: " << line.substr(0, separator) << std::endl;
        if (separator != std::string::npos)
            std::cerr << line.substr(separator + 1) << std::endl;
        return 1;
    }
    if (timedOut) {
        std::cerr << "Could not start the KVRS: it did not report its start within " << waitLimit.count()
                  << " seconds (see its log)" << std::endl;
        return 1;
    }
    (void)ended;
    std::cerr << "Could not start the KVRS: the daemon ended before it reported its start" << std::endl;
    return 1;
}

void ZR_StartupReport::adoptInDaemon()
{
    ::close(readFd);
    readFd = -1;
    std::lock_guard<std::mutex> guard(reportMutex);
    reportFd = writeFd;
    writeFd = -1;
}

void ZR_StartupReport::ready()
{
    report("R");
}

void ZR_StartupReport::failed(const std::string &reason, const std::string &advice)
{
    auto oneLine = [](std::string text) {
        for (char &c : text) {
            // A newline would end the line early, and a stray separator would split the reason, so
            // both become spaces.
            if (c == '\n' || c == '\r' || c == adviceSeparator)
                c = ' ';
        }
        return text;
    };
    report("F" + oneLine(reason) + (advice.empty() ? std::string() : adviceSeparator + oneLine(advice)));
}
