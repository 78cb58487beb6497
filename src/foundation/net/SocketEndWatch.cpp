#include "foundation/net/SocketEndWatch.h"

#include "foundation/net/UdpSocketTable.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif
#ifndef SO_COOKIE
#define SO_COOKIE 57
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
constexpr std::uint32_t portAt = NLMSG_HDRLEN + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_sport);

// A classic BPF program with named jump targets ("" is the next step).
class FilterProgram {
public:
    void load(std::uint16_t size, std::uint32_t offset) { steps.push_back(BPF_STMT(BPF_LD | size | BPF_ABS, offset)); }
    void jump(std::uint16_t test, std::uint32_t value, const std::string &yes, const std::string &no)
    {
        jumps.push_back({steps.size(), yes, no});
        steps.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0));
    }
    void ret(std::uint32_t kept) { steps.push_back(BPF_STMT(BPF_RET | BPF_K, kept)); }
    void label(const std::string &name) { labels.push_back({name, steps.size()}); }
    // The steps with every jump resolved (targets lie ahead and near).
    std::vector<sock_filter> finish() const
    {
        std::vector<sock_filter> done = steps;
        auto offset = [this](std::size_t from, const std::string &to) -> std::uint8_t {
            if (to.empty())
                return 0;
            const auto found = std::find_if(labels.begin(), labels.end(),
                                            [&to](const Label &label) { return label.name == to; });
            return static_cast<std::uint8_t>(found->at - from - 1);
        };
        for (const Jump &j : jumps) {
            done[j.at].jt = offset(j.at, j.yes);
            done[j.at].jf = offset(j.at, j.no);
        }
        return done;
    }

private:
    struct Jump {
        std::size_t at;
        std::string yes, no;
    };
    struct Label {
        std::string name;
        std::size_t at;
    };
    std::vector<sock_filter> steps;
    std::vector<Jump> jumps;
    std::vector<Label> labels;
};

// Keeps the events of sockets bound to an address of their own, whichever
// (IPv4, IPv6, IPv4-mapped IPv6; also a connected socket, which the kernel
// binds to its source address), and of sockets bound to an any-address
// (0.0.0.0, ::, ::ffff:0.0.0.0) at a port outside [ephemeralLow,
// ephemeralHigh]. A socket that never had a port (created and closed) ends at
// port 0: dropped. Word and half-word loads read network byte order.
std::vector<sock_filter> endFilter(std::uint16_t ephemeralLow, std::uint16_t ephemeralHigh)
{
    FilterProgram p;
    p.load(BPF_B, familyAt);
    p.jump(BPF_JEQ, AF_INET, "", "ipv6");
    p.load(BPF_W, sourceAt);
    p.jump(BPF_JEQ, 0, "any", "bound");
    p.label("ipv6");
    p.jump(BPF_JEQ, AF_INET6, "", "drop");
    p.load(BPF_W, sourceAt);
    p.jump(BPF_JEQ, 0, "", "bound");
    p.load(BPF_W, sourceAt + 4);
    p.jump(BPF_JEQ, 0, "", "bound");
    p.load(BPF_W, sourceAt + 8);
    p.jump(BPF_JEQ, 0, "low", "");
    p.jump(BPF_JEQ, 0xffff, "low", "bound");
    p.label("low");
    // ::, ::ffff:0.0.0.0 (any-addresses) or ::1, ::ffff:127.0.0.1 and the like.
    p.load(BPF_W, sourceAt + 12);
    p.jump(BPF_JEQ, 0, "any", "bound");
    p.label("bound");
    p.load(BPF_H, portAt);
    p.jump(BPF_JEQ, 0, "drop", "keep");
    p.label("any");
    p.load(BPF_H, portAt);
    p.jump(BPF_JEQ, 0, "drop", "");
    p.jump(BPF_JGE, ephemeralLow, "", "keep");
    p.jump(BPF_JGT, ephemeralHigh, "keep", "drop");
    p.label("keep");
    p.ret(0xffffffff);
    p.label("drop");
    p.ret(0);
    return p.finish();
}

// The ports the kernel binds automatically. Where the range cannot be read,
// the whole range: no any-address socket is watched then, as before.
void ephemeralRange(std::uint16_t &low, std::uint16_t &high)
{
    const std::optional<PortRange> range = ephemeralPorts();
    low = range ? range->low : 1;
    high = range ? range->high : 65535;
}

std::uint64_t cookieOf(const inet_diag_msg &event)
{
    return static_cast<std::uint64_t>(event.id.idiag_cookie[0]) |
           static_cast<std::uint64_t>(event.id.idiag_cookie[1]) << 32;
}

// A socket bound to 127.0.0.1 at a free port and closed on the calling
// thread's CPU; its kernel cookie, which the report of its end carries.
bool endMarker(std::uint64_t &cookie)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == -1)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof cookie;
    const bool made = ::bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0 &&
                      ::getsockopt(s, SOL_SOCKET, SO_COOKIE, &cookie, &length) == 0 && cookie != 0;
    const int error = errno;
    ::close(s);
    errno = error;
    return made;
}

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
    std::uint16_t low = 0, high = 0;
    ephemeralRange(low, high);
    std::vector<sock_filter> filter = endFilter(low, high);
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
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
                // Events were lost: any port may have changed hands. A
                // catch-up under way need not wait for its own: the loss
                // counts for every end before it.
                lastLoss = Clock::now();
                awaited.clear();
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
            if (!awaited.empty()) {
                const auto found = std::find(awaited.begin(), awaited.end(), cookieOf(*event));
                if (found != awaited.end())
                    awaited.erase(found);
            }
        }
    }
}

// The kernel queues the report of a socket's end on its "sock_diag_events"
// work queue from the CPU where the socket's last reference went (for a
// socket closed by its owner: the CPU the owner's close ran on), after the
// port was freed; a worker of that CPU sends it later. That queue is bound to
// CPUs (through Linux 6.18 at least, where it is marked so explicitly), and one
// CPU's workers start its items in the order they were queued. So a socket
// closed here, on each CPU in turn, queues a marker behind every report that
// CPU had queued before; once every marker's report has been read, so have
// those reports (a worker that sleeps while it makes its message, under
// memory pressure, may still let a later item pass it).
// The CPUs are those the calling thread may run on: CPUs its owner keeps it
// off (an administrator's pinning, isolated CPUs) are left alone, and a report
// queued on one of them is not waited for. A CPU the thread cannot be moved to
// (gone offline meanwhile, or no longer in its cpuset) is skipped as well; when
// it can be moved to none, the catch-up cannot run. The thread's own CPU mask
// is restored afterwards.
SocketEndWatch::CatchUp SocketEndWatch::catchUp(std::chrono::milliseconds limit)
{
    if (fd == -1)
        return CatchUp::Done;
    cpu_set_t callers;
    CPU_ZERO(&callers);
    if (::sched_getaffinity(0, sizeof callers, &callers) != 0)
        return CatchUp::CannotRun;
    drain();
    awaited.clear();
    // A thread that may run on one CPU alone is there already.
    const bool move = CPU_COUNT(&callers) > 1;
    int moveError = 0;
    bool moved = false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &callers))
            continue;
        if (move) {
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(cpu, &only);
            if (::sched_setaffinity(0, sizeof only, &only) != 0) {
                moveError = errno;
                continue;
            }
            moved = true;
        }
        std::uint64_t cookie = 0;
        if (!endMarker(cookie)) {
            const int error = errno;
            if (move)
                (void)::sched_setaffinity(0, sizeof callers, &callers);
            awaited.clear();
            errno = error;
            return CatchUp::Failed;
        }
        awaited.push_back(cookie);
    }
    if (move && moved && ::sched_setaffinity(0, sizeof callers, &callers) != 0) {
        awaited.clear();
        return CatchUp::Failed;
    }
    if (awaited.empty()) {
        // Not moved to any CPU (a system-call filter or a cpuset that refuses
        // it): no marker, nothing to wait for that would tell.
        errno = moveError;
        return CatchUp::CannotRun;
    }
    return continueCatchUp(limit);
}

SocketEndWatch::CatchUp SocketEndWatch::continueCatchUp(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        drain();
        if (awaited.empty())
            return CatchUp::Done;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return CatchUp::TimedOut;
        }
        pollfd readable{fd, POLLIN, 0};
        (void)::poll(&readable, 1, static_cast<int>(left.count()));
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
