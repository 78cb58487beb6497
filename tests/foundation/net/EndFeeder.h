// Ends of sockets that come exactly as fast as a socket end watch reads them,
// so that its queue never runs empty however fast it reads: while the feeder
// feeds, each read of the watch's socket on a thread that took
// readsToFeeder()'s filter waits (a seccomp user notification) until the
// feeder has ended a socket of its own on 127.0.0.1 and the watch's socket
// holds a report to read. Any other read goes on at once. Header-only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "rig/RawUdpPeer.h"
#include "rig/SyscallFilter.h"
#include "rig/TestSupport.h"

namespace watchtest {

// Every recvfrom() of the calling thread, and of the threads it starts from
// then on, waits for the answer of the returned listener (an EndFeeder's);
// -1 on failure (what failed in `error`).
inline int readsToFeeder(std::string &error)
{
    return testsupport::holdCallsOf(__NR_recvfrom, error);
}

class EndFeeder {
public:
    // Answers the reads waiting at `listener` (closed when the feeder goes:
    // it must outlive the threads that read through it). Feeding stops by
    // itself after `limit` reads (0: never), so that a watch that would read
    // for good still lets its test end.
    EndFeeder(int listener, std::size_t limit)
        : limit(limit), answerer(listener, [this](const seccomp_notif &request) { answer(request); })
    {
    }
    EndFeeder(const EndFeeder &) = delete;
    EndFeeder &operator=(const EndFeeder &) = delete;

    // Feeds from now on, and ends a socket at once: a watch asleep until its
    // socket has something to read wakes and reads.
    void start()
    {
        count = 0;
        on = true;
        endOne();
    }
    void stop() { on = false; }
    // Started, not stopped, and not at the limit.
    bool feeding() const { return on; }
    // The reads fed since the start.
    std::size_t fed() const { return count; }
    bool waitFed(std::size_t reads)
    {
        return testsupport::waitUntil([&] { return count >= reads; });
    }

private:
    // A netlink socket that joined a group of reports: a watch's.
    static bool isEndWatch(int fd)
    {
        sockaddr_nl own{};
        socklen_t length = sizeof own;
        return ::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length) == 0 && own.nl_family == AF_NETLINK &&
               own.nl_groups != 0;
    }
    // A socket bound to 127.0.0.1, which every watch hears end.
    static void endOne() { ::close(testsupport::bindLoopbackUdp(0)); }

    void answer(const seccomp_notif &request)
    {
        const int fd = static_cast<int>(request.data.args[0]);
        if (on && isEndWatch(fd)) {
            endOne();
            // Until its report is there to read (bounded: a watch that
            // misses it reads nothing, its test then tells).
            pollfd queued{fd, POLLIN, 0};
            (void)::poll(&queued, 1, 60000);
            if (++count == limit)
                on = false;
        }
    }

    const std::size_t limit;
    std::atomic<bool> on{false};
    std::atomic<std::size_t> count{0};
    // Last: it answers through the members above, and stops first.
    testsupport::HeldCallAnswerer answerer;
};

} // namespace watchtest
