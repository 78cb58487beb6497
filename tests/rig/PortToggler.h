// Another user (uid 65534) that binds UDP ports on 127.0.0.1 and lets them go
// again, over and over: one child process per port binds it, holds it for
// `hold`, closes it and pauses for `gap`, each at a pace of its own, so that
// the ports change hands at different moments. Whoever looks at the ports
// finds them held at one moment and free at the next. The first port may be
// moved while they run (a stranger that follows a port it watches). The
// children use system calls only (the test has threads); they end with the
// object.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sys/types.h>

namespace testsupport {

class PortToggler {
public:
    // Ports base to base + count - 1 (count at most maxPorts).
    PortToggler(std::uint16_t base, int count, std::chrono::microseconds hold, std::chrono::microseconds gap);
    ~PortToggler();
    PortToggler(const PortToggler &) = delete;
    PortToggler &operator=(const PortToggler &) = delete;

    // Waits until a child runs as uid 65534 and has held its port; false when
    // one could not give up root or none could bind.
    bool waitRunning() const;
    void moveTo(std::uint16_t base);
    // Ends the children and waits for them (also done by the destructor).
    void stop();

    static constexpr int maxPorts = 16;

private:
    struct Shared {
        std::atomic<std::uint32_t> base;
        std::atomic<bool> stop;
        std::atomic<int> state; // 0 starting, 1 held a port, -1 failed
    };
    Shared *shared = nullptr;
    pid_t children[maxPorts] = {};
    int childCount = 0;
};

} // namespace testsupport
