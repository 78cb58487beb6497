// Another user (uid 65534) that binds UDP ports on 127.0.0.1 and lets them go
// again, over and over: one child process per port binds it, holds it for
// `hold`, closes it and pauses for `gap`, each at a pace of its own, so that
// the ports change hands at different moments. Whoever looks at the ports
// finds them held at one moment and free at the next. With a datagram to send,
// each bind sends it to 127.0.0.1:to before the port is let go: a datagram
// left queued at the receiver from a port that one of our programs may bind
// next. The first port may be
// moved while they run (a stranger that follows a port it watches). The
// children use system calls only (the test has threads); they end with the
// object.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace testsupport {

class PortToggler {
public:
    // The children's priority: the lowest (thousands of wake-ups a second must
    // not starve the programs under test on a busy machine), or the test's
    // own, as another account's processes would run beside the station's.
    enum class Priority { lowest, tests };
    // Ports base to base + count - 1 (count at most maxPorts).
    PortToggler(std::uint16_t base, int count, std::chrono::microseconds hold, std::chrono::microseconds gap);
    // The same, sending the datagram (at most maxDatagram bytes) from each bind.
    PortToggler(std::uint16_t base, int count, std::chrono::microseconds hold, std::chrono::microseconds gap,
                std::uint16_t to, const std::string &datagram, Priority priority = Priority::lowest);
    ~PortToggler();
    PortToggler(const PortToggler &) = delete;
    PortToggler &operator=(const PortToggler &) = delete;

    // Waits until a child runs as uid 65534 and has held its port; false when
    // one could not give up root or none could bind.
    bool waitRunning() const;
    void moveTo(std::uint16_t base);
    // Ends the children and waits for them (also done by the destructor).
    void stop();
    // Datagrams sent so far (with a datagram to send).
    std::uint64_t sent() const { return shared->sent.load(); }

    static constexpr int maxPorts = 16;
    static constexpr std::size_t maxDatagram = 512;

private:
    struct Shared {
        std::atomic<std::uint32_t> base;
        std::atomic<bool> stop;
        std::atomic<int> state; // 0 starting, 1 held a port, -1 failed
        std::atomic<std::uint64_t> sent;
        std::uint16_t to;
        std::size_t length;
        char datagram[maxDatagram];
    };
    Shared *shared = nullptr;
    pid_t children[maxPorts] = {};
    int childCount = 0;
};

} // namespace testsupport
