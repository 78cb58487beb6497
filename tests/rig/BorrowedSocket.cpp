#include "rig/BorrowedSocket.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "rig/RawUdpPeer.h"

namespace testsupport {

BorrowedSocket::BorrowedSocket(pid_t owner, std::uint16_t port)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, owner, 0u));
    if (pidfd < 0)
        throw std::runtime_error("pidfd_open failed for " + std::to_string(owner));
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(owner) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind("socket:[", 0) != 0)
            continue;
        const int number = std::atoi(entry.path().filename().c_str());
        const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, number, 0u));
        if (copy < 0)
            continue;
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockname(copy, reinterpret_cast<sockaddr *>(&bound), &length) == 0 && bound.sin_family == AF_INET &&
            ntohs(bound.sin_port) == port && bound.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
            ::getsockopt(copy, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM) {
            fd = copy;
            break;
        }
        ::close(copy);
    }
    ::close(pidfd);
    if (fd < 0)
        throw std::runtime_error("process " + std::to_string(owner) + " holds no UDP socket at 127.0.0.1:" +
                                 std::to_string(port) + " that could be copied");
}

BorrowedSocket::~BorrowedSocket()
{
    close();
}

bool BorrowedSocket::sendTo(std::uint16_t port, const std::string &bytes) const
{
    const sockaddr_in to = loopbackAddress(port);
    return fd >= 0 && ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                               sizeof to) == static_cast<ssize_t>(bytes.size());
}

void BorrowedSocket::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace testsupport
