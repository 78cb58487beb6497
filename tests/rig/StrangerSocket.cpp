/*
 * A forked child takes another account's credentials and binds a UDP socket. It may first send a
 * datagram that stalls in the neighbour queue, then sends the test's datagram and reports back
 * through a pipe. The parent reads ok, the bound port and the send's errno from that report. With
 * keep, the child holds the socket until finish closes the release pipe and reaps it.
 */
#include "rig/StrangerSocket.h"

#include "rig/RawUdpPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef IP_LOCAL_PORT_RANGE
// Linux 6.3's; the C library's headers may predate it.
#define IP_LOCAL_PORT_RANGE 51
#endif

namespace testsupport {

// Attaches one IP_PKTINFO record whose ipi_spec_dst sets the send's source address. control must
// hold CMSG_SPACE(sizeof(in_pktinfo)) bytes aligned for cmsghdr.
void giveSource(msghdr &message, char *control, const in_addr &source)
{
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = source;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
}

StrangerSocket::StrangerSocket(std::uint16_t to, const std::string &datagram, const Binding &binding, bool keep)
{
    // ready carries the child's report to the parent. The parent holds release open, so a kept
    // child blocks reading it until finish closes the write end.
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
    // The low 16 bits hold the lowest port and the high 16 the highest. Setting both to pick
    // leaves a port-0 bind only that port, so pick 40000 gives 40000 | 40000 << 16.
    const std::uint32_t pickRange = binding.pick | static_cast<std::uint32_t>(binding.pick) << 16;
    // The message and its IP_PKTINFO, made before the fork.
    iovec bytes{const_cast<char *>(datagram.data()), datagram.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in *>(&destination);
    message.msg_namelen = sizeof destination;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    if (!binding.source.empty()) {
        in_addr source{};
        if (::inet_pton(AF_INET, binding.source.c_str(), &source) != 1)
            throw std::runtime_error("not an IPv4 address: " + binding.source);
        giveSource(message, control, source);
    }
    // The datagram that waits for a neighbour nobody answers: from the
    // address the route chooses (IP_PKTINFO with none), as a socket on
    // 127.0.0.2 may not send beyond the loopback interface from its own.
    sockaddr_in stallAddress{};
    stallAddress.sin_family = AF_INET;
    stallAddress.sin_port = htons(9);
    char stallByte = 's';
    iovec stallBytes{&stallByte, 1};
    alignas(cmsghdr) char stallControl[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr stall{};
    if (!binding.stallAt.empty()) {
        if (::inet_pton(AF_INET, binding.stallAt.c_str(), &stallAddress.sin_addr) != 1)
            throw std::runtime_error("not an IPv4 address: " + binding.stallAt);
        stall.msg_name = &stallAddress;
        stall.msg_namelen = sizeof stallAddress;
        stall.msg_iov = &stallBytes;
        stall.msg_iovlen = 1;
        giveSource(stall, stallControl, in_addr{INADDR_ANY});
    }
    child = ::fork();
    if (child == 0) {
        // Only system calls between fork and exit: the test has threads.
        // Nothing else of the test stays open here (another stranger's release
        // pipe would never see its end).
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1] && fd != release[0])
                ::close(fd);
        // 'o' or 'x', the bound port, the send's errno.
        char result[3 + sizeof(int)] = {'x'};
        const uid_t account = binding.account;
        // The socket is created only after the credential change, so it belongs to the account.
        // Any failure leaves s at -1 and the report 'x'.
        const int s = ::setgroups(0, nullptr) == 0 && ::setresgid(account, account, account) == 0 &&
                              ::setresuid(account, account, account) == 0
                          ? ::socket(AF_INET, SOCK_DGRAM, 0)
                          : -1;
        sockaddr_in got{};
        socklen_t length = sizeof got;
        const sockaddr leave{AF_UNSPEC, {}};
        // Each step runs only if the previous one succeeded, and the one-byte stall send must
        // return 1.
        if (s >= 0 && (!binding.reuseAddress || ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) &&
            (binding.pick == 0 ||
             ::setsockopt(s, IPPROTO_IP, IP_LOCAL_PORT_RANGE, &pickRange, sizeof pickRange) == 0) &&
            ::bind(s, reinterpret_cast<const sockaddr *>(&own), sizeof own) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr *>(&got), &length) == 0 &&
            (binding.stallAt.empty() || ::sendmsg(s, &stall, 0) == 1)) {
            // The port is reported in network byte order once the socket is bound, even if the
            // send then fails.
            std::memcpy(result + 1, &got.sin_port, 2);
            // An empty datagram is not sent. errno is reported only when the send fails; otherwise
            // those bytes stay zero.
            if (datagram.empty() || ::sendmsg(s, &message, 0) == static_cast<ssize_t>(datagram.size())) {
                if (!binding.leave || ::connect(s, &leave, sizeof leave) == 0)
                    result[0] = 'o';
            } else {
                const int error = errno;
                std::memcpy(result + 3, &error, sizeof error);
            }
        }
        // Without keep, the socket is closed before the report, so it is already closed when the
        // parent reads.
        if (!keep && s >= 0)
            ::close(s);
        if (::write(ready[1], result, sizeof result) != sizeof result)
            ::_exit(2);
        if (keep)
            while (::read(release[0], result, 1) > 0) {
            }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd = release[1];
    char result[3 + sizeof(int)] = {};
    // A failed fork, or a child that ends before writing the whole report, leaves ok false and
    // bound and refusal unchanged.
    const bool reported = child > 0 && ::read(ready[0], result, sizeof result) == sizeof result;
    ok = reported && result[0] == 'o';
    if (reported) {
        std::uint16_t port;
        std::memcpy(&port, result + 1, 2);
        bound = ntohs(port);
        std::memcpy(&refusal, result + 3, sizeof refusal);
    }
    ::close(ready[0]);
    if (!keep)
        finish();
}

// Probes whether the kernel accepts IP_LOCAL_PORT_RANGE; false when the socket or the option is
// refused.
bool kernelNarrowsPortPicks()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::uint32_t range = 40000 | 40000u << 16;
    const bool narrows = s >= 0 && ::setsockopt(s, IPPROTO_IP, IP_LOCAL_PORT_RANGE, &range, sizeof range) == 0;
    if (s >= 0)
        ::close(s);
    return narrows;
}

StrangerSocket::~StrangerSocket()
{
    finish();
}

// The release end is closed first so that a kept child's read returns and the child exits;
// otherwise waitpid would block. Both fields are reset, so a second call does nothing.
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
