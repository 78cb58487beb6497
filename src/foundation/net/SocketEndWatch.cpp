#include "foundation/net/SocketEndWatch.h"

#include <cerrno>
#include <cstddef>

#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif

namespace utils::net {

namespace {

// Room for many events: a burst of sockets that end while the listening
// thread is busy otherwise loses none.
constexpr int eventQueueBytes = 4 << 20;

// Offsets in an event as the filter sees it: the netlink header, then the
// inet_diag_msg.
constexpr std::uint32_t familyAt = NLMSG_HDRLEN + offsetof(inet_diag_msg, idiag_family);
constexpr std::uint32_t sourceAt = NLMSG_HDRLEN + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_src);

// Keeps the events of sockets bound to 127.0.0.0/8 itself: an IPv4 socket's
// first address byte is 127; an IPv6 socket's address is ::ffff:127.x.x.x.
// Word loads read network byte order.
const sock_filter loopbackOnly[] = {
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, familyAt),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 0, 2),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, sourceAt),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 127, 9, 10),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 9),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, sourceAt),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 7),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, sourceAt + 4),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 5),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, sourceAt + 8),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xffff, 0, 3),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, sourceAt + 12),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 127, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, 0xffffffff), // keep
    BPF_STMT(BPF_RET | BPF_K, 0), // drop
};

} // namespace

SocketEndWatch::~SocketEndWatch()
{
    if (fd != -1)
        ::close(fd);
}

bool SocketEndWatch::open()
{
    if (fd != -1)
        return true;
    const int made = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    if (made == -1)
        return false;
    auto fail = [made] {
        const int error = errno;
        ::close(made);
        errno = error;
        return false;
    };
    // The filter first: nothing unfiltered is queued once the groups are joined.
    sock_fprog program{static_cast<unsigned short>(sizeof loopbackOnly / sizeof loopbackOnly[0]),
                       const_cast<sock_filter *>(loopbackOnly)};
    if (::setsockopt(made, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        return fail();
    if (::setsockopt(made, SOL_SOCKET, SO_RCVBUFFORCE, &eventQueueBytes, sizeof eventQueueBytes) != 0)
        (void)::setsockopt(made, SOL_SOCKET, SO_RCVBUF, &eventQueueBytes, sizeof eventQueueBytes);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(made, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        return fail();
    for (int group : {SKNLGRP_INET_UDP_DESTROY, SKNLGRP_INET6_UDP_DESTROY})
        if (::setsockopt(made, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0)
            return fail();
    fd = made;
    return true;
}

void SocketEndWatch::drain()
{
    if (fd == -1)
        return;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // Events were lost: any port may have changed hands.
                lastLoss = Clock::now();
                continue;
            }
            return; // EAGAIN: all read
        }
        const Clock::time_point now = Clock::now();
        unsigned int left = static_cast<unsigned int>(got);
        for (auto *header = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto *event = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            lastEnd[ntohs(event->id.idiag_sport)] = now;
        }
    }
}

bool SocketEndWatch::endedAfter(std::uint16_t port, Clock::time_point moment) const
{
    if (lastLoss > moment)
        return true;
    const auto found = lastEnd.find(port);
    return found != lastEnd.end() && found->second > moment;
}

} // namespace utils::net
