// The least a program can do to supervise the room service's group in the
// order the room service keeps: a reference for the supervisors benchmark, not
// a supervisor to use. No log, no settings file, no scripts, no stray sweep;
// the programs are started from the working folder without arguments.
//
//   least_group_supervisor run [wait-indicator]
//       starts kestrova-room, kestrova-room-manager and SleepMode in this order;
//       when one of them ends: (with "wait-indicator") starts
//       kestrova-room-wait-indicator, sends SIGTERM to the other two, waits
//       until they are gone, starts the three again in order and sends SIGTERM
//       to the wait indicator. A datagram to 127.0.0.1:PORT stops the two
//       others the same way and ends the program.
//   least_group_supervisor stop PID
//       sends that datagram and waits until the process PID has ended.
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr unsigned short port = 40000;

sockaddr_in loopback()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The programs start with no signal blocked (this program blocks SIGCHLD).
pid_t start(const char *program)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    char *argv[] = {const_cast<char *>(program), nullptr};
    const int error = posix_spawn(&pid, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : 0;
}

int run(bool waitIndicator)
{
    sigset_t childEnds;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childEnds, nullptr);
    const int ends = signalfd(-1, &childEnds, SFD_CLOEXEC);
    const int commands = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback();
    if (ends < 0 || commands < 0 || bind(commands, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return 1;
    pid_t indicator = 0;
    for (;;) {
        pid_t group[3] = {start("./kestrova-room"), start("./kestrova-room-manager"), start("./SleepMode")};
        if (indicator > 0)
            kill(indicator, SIGTERM);
        bool stop = false, ended = false;
        while (!stop && !ended) {
            pollfd fds[2] = {{ends, POLLIN, 0}, {commands, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents) {
                char byte;
                recv(commands, &byte, 1, 0);
                stop = true;
                break;
            }
            signalfd_siginfo info;
            if (read(ends, &info, sizeof info) < 0)
                continue;
            for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;)
                for (pid_t &member : group)
                    if (member == pid) {
                        member = 0;
                        ended = true;
                    }
        }
        if (!stop && waitIndicator)
            indicator = start("./kestrova-room-wait-indicator");
        int left = 0;
        for (pid_t member : group)
            if (member > 0 && kill(member, SIGTERM) == 0)
                ++left;
        while (left > 0) {
            const pid_t pid = waitpid(-1, nullptr, 0);
            if (pid < 0)
                break;
            for (pid_t &member : group)
                if (member == pid) {
                    member = 0;
                    --left;
                }
        }
        if (stop)
            return 0;
    }
}

int stop(pid_t supervisor)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, supervisor, 0));
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback();
    if (pidfd < 0 || s < 0 || sendto(s, "s", 1, 0, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 1)
        return 1;
    pollfd gone{pidfd, POLLIN, 0};
    return poll(&gone, 1, 30000) == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        return run(argc >= 3 && std::strcmp(argv[2], "wait-indicator") == 0);
    if (argc == 3 && std::strcmp(argv[1], "stop") == 0)
        return stop(static_cast<pid_t>(std::atoi(argv[2])));
    return 2;
}
