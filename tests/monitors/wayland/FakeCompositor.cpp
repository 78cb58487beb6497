#include "FakeCompositor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "rig/SpawnCapture.h"

namespace waylandtest {

FakeCompositor::FakeCompositor(Versions versions)
{
    chmod(m_dir.path().c_str(), 0700);
    const std::string program = testsupport::fakesDir() + "/fake-wayland-compositor";
    std::vector<std::string> args = {program,
                                     "--socket",
                                     m_socket,
                                     "--output-version",
                                     std::to_string(versions.output),
                                     "--xdg-version",
                                     std::to_string(versions.xdgOutputManager)};
    std::vector<std::string> env =
        testsupport::environmentWith({"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY"}, {"XDG_RUNTIME_DIR=" + m_dir.path()});
    // Everything the child needs is made before fork: the test process may
    // already run threads.
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = m_dir.file("compositor.log");

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_toChild = in[1];
    m_fromChild = out[0];
    if (m_pid < 0 || !waitForReport("ready"))
        throw std::runtime_error("fake-wayland-compositor did not start: " + testsupport::readFile(log));
}

FakeCompositor::~FakeCompositor()
{
    // Its input closing ends the compositor.
    if (m_toChild >= 0)
        close(m_toChild);
    if (m_pid > 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_fromChild >= 0)
        close(m_fromChild);
}

bool FakeCompositor::readLine(std::string &line)
{
    for (;;) {
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        // The limit only ends a failing wait (see testsupport::waitUntil).
        pollfd readable{m_fromChild, POLLIN, 0};
        const int ready = poll(&readable, 1, 120000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[1024];
        const ssize_t n = read(m_fromChild, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string FakeCompositor::command(const std::string &line)
{
    const std::string sent = line + "\n";
    if (write(m_toChild, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
        throw std::runtime_error("fake-wayland-compositor: cannot send " + line);
    std::string answer;
    while (readLine(answer)) {
        if (answer.rfind("ok", 0) == 0 || answer.rfind("error", 0) == 0)
            return answer;
        m_reports.push_back(answer);
    }
    throw std::runtime_error("fake-wayland-compositor ended: " + testsupport::readFile(m_dir.file("compositor.log")));
}

uint32_t FakeCompositor::addOutput(const std::string &name, const std::string &model, int x, int y, int width,
                                   int height, int scale, int transform)
{
    const std::string answer = command("output " + name + " " + model + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " " + std::to_string(width) + " " +
                                       std::to_string(height) + " " + std::to_string(scale) + " " +
                                       std::to_string(transform));
    const std::string prefix = "ok global ";
    if (answer.rfind(prefix, 0) != 0)
        return 0;
    return static_cast<uint32_t>(std::stoul(answer.substr(prefix.size())));
}

int FakeCompositor::reported(const std::string &line) const
{
    return static_cast<int>(std::count(m_reports.begin(), m_reports.end(), line));
}

bool FakeCompositor::waitForReport(const std::string &line, int times)
{
    std::string next;
    while (reported(line) < times) {
        if (!readLine(next))
            return false;
        m_reports.push_back(next);
    }
    return true;
}

void FakeCompositor::enter() const
{
    setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
    setenv("WAYLAND_DISPLAY", m_socket.c_str(), 1);
}

} // namespace waylandtest
