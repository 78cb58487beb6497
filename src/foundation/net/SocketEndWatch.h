// SocketEndWatch: hears from the kernel's socket diagnostics when a UDP socket
// bound to an address of 127.0.0.0/8 itself ends, and remembers per port when
// it last heard of one. The loopback channel asks it whether the socket that
// holds a sender's port now may have taken that port over after the datagram
// came (SocketEndWatch is read on the channel's listening thread).
//
// Only sockets bound to a loopback address itself are watched (a filter in the
// kernel drops the rest): only they can ever be identified as senders, and a
// flood of sockets that send from an automatically bound port and close costs
// the watch nothing.
//
// Errors: open() returns false when the kernel refuses (errno set); the times
// are then never updated and the owner must not rely on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace utils::net {

class SocketEndWatch {
public:
    using Clock = std::chrono::system_clock;

    SocketEndWatch() = default;
    ~SocketEndWatch();
    SocketEndWatch(const SocketEndWatch &) = delete;
    SocketEndWatch &operator=(const SocketEndWatch &) = delete;

    // Joins the UDP socket end events of IPv4 and IPv6; false when the kernel
    // refuses (errno set).
    bool open();
    bool isOpen() const { return fd != -1; }
    // Non-blocking, to be polled for input; -1 when not open.
    int descriptor() const { return fd; }
    // Reads every event queued: each stamps its port with now; when events
    // were lost (the queue overflowed) every port is stamped.
    void drain();
    // Whether an end event of a socket at this port (or a loss of events) was
    // drained after `moment`.
    bool endedAfter(std::uint16_t port, Clock::time_point moment) const;

private:
    int fd = -1;
    std::unordered_map<std::uint16_t, Clock::time_point> lastEnd;
    Clock::time_point lastLoss{};
};

} // namespace utils::net
