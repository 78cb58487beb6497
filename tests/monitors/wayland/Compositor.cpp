#include "Compositor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace waylandtest {

Weston::Weston(const std::vector<std::string> &options)
{
    chmod(m_dir.path().c_str(), 0700);
    std::vector<std::string> args = {"weston", "--backend=headless-backend.so", "--width=1280", "--height=720",
                                     "--socket=" + m_socket, "--idle-time=0"};
    args.insert(args.end(), options.begin(), options.end());
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        const std::string log = m_dir.file("weston.log");
        freopen(log.c_str(), "w", stdout);
        freopen(log.c_str(), "a", stderr);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("weston", argv.data());
        _exit(127);
    }
    const std::string socketPath = m_dir.file(m_socket);
    if (!testsupport::waitUntil([&] { return testsupport::fileExists(socketPath + ".lock") &&
                                             testsupport::fileExists(socketPath); },
                                std::chrono::seconds(60)))
        throw std::runtime_error("weston did not start: " + testsupport::readFile(m_dir.file("weston.log")));
}

Weston::~Weston()
{
    stop();
}

void Weston::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

void Weston::enter() const
{
    setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
    setenv("WAYLAND_DISPLAY", m_socket.c_str(), 1);
}

} // namespace waylandtest
