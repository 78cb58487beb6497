#include "BackgroundProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace webtest {

BackgroundProgram::BackgroundProgram(const std::string &program, const std::vector<std::string> &args,
                                     const std::vector<std::string> &extraEnv)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto &add : extraEnv) {
        const auto name = add.substr(0, add.find('=') + 1);
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
        env.push_back(add);
    }
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0);
        dup2(fds[1], STDOUT_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    m_out = fds[0];

    char c;
    for (;;) {
        const ssize_t n = read(m_out, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            stop();
            throw std::runtime_error(program + " ended before it was ready");
        }
        if (c == '\n')
            break;
        m_firstLine += c;
    }
}

BackgroundProgram::~BackgroundProgram()
{
    stop();
}

void BackgroundProgram::stop()
{
    if (m_pid > 0) {
        // The whole group: shell stand-ins may have children of their own.
        kill(-m_pid, SIGTERM);
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            usleep(10000);
        }
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}

} // namespace webtest
