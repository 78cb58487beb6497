#include "rig/StrangerSocket.h"

#include "rig/RawUdpPeer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

StrangerSocket::StrangerSocket(std::uint16_t to, const std::string &datagram, const Binding &binding, bool keep)
{
    int ready[2], release[2];
    if (::pipe(ready) != 0)
        throw std::runtime_error("pipe");
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        throw std::runtime_error("pipe");
    }
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = htons(binding.port);
    if (::inet_pton(AF_INET, binding.ip.c_str(), &own.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + binding.ip);
    const sockaddr_in destination = loopbackAddress(to);
    const int on = 1;
    child = ::fork();
    if (child == 0) {
        // Only system calls between fork and exit: the test has threads.
        // Nothing else of the test stays open here (another stranger's release
        // pipe would never see its end).
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1] && fd != release[0])
                ::close(fd);
        char result = 'x';
        const int s = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                              ::setresuid(65534, 65534, 65534) == 0
                          ? ::socket(AF_INET, SOCK_DGRAM, 0)
                          : -1;
        if (s >= 0 && (!binding.reuseAddress || ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) &&
            ::bind(s, reinterpret_cast<const sockaddr *>(&own), sizeof own) == 0 &&
            (datagram.empty() ||
             ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&destination),
                      sizeof destination) == static_cast<ssize_t>(datagram.size())))
            result = 'o';
        if (!keep && s >= 0)
            ::close(s);
        if (::write(ready[1], &result, 1) != 1)
            ::_exit(2);
        if (keep)
            while (::read(release[0], &result, 1) > 0) {
            }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd = release[1];
    char result = 0;
    ok = child > 0 && ::read(ready[0], &result, 1) == 1 && result == 'o';
    ::close(ready[0]);
    if (!keep)
        finish();
}

StrangerSocket::~StrangerSocket()
{
    finish();
}

void StrangerSocket::finish()
{
    if (releaseFd >= 0)
        ::close(releaseFd);
    releaseFd = -1;
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    child = -1;
}

} // namespace testsupport
