// What the socket end watch's tests share: how long a catch-up may take, the
// ports the kernel binds automatically in the rig's network, and a thread that
// may not choose CPUs.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/syscall.h>

#include "rig/SyscallFilter.h"
#include "rig/TestSupport.h"

namespace watchtest {

// A bounded wait for the kernel's reports: generous for a loaded machine.
inline constexpr std::chrono::milliseconds catchUpLimit = std::chrono::seconds(60);

struct PortRange {
    std::uint16_t low = 0, high = 0;
};

// The ports the kernel binds automatically in the rig's network.
inline PortRange ephemeralRange()
{
    PortRange range;
    std::FILE *file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    unsigned low = 0, high = 0;
    if (file && std::fscanf(file, "%u %u", &low, &high) == 2) {
        range.low = static_cast<std::uint16_t>(low);
        range.high = static_cast<std::uint16_t>(high);
    }
    if (file)
        std::fclose(file);
    return range;
}

// Inside the rig, its automatically bound ports, with room below them for the
// ports the tests choose there (up to 1100 below the range, and one more per
// CPU below that). Call it with ASSERT_NO_FATAL_FAILURE.
inline void rigEphemeralRange(PortRange &range)
{
    ASSERT_TRUE(testsupport::insideRig());
    range = ephemeralRange();
    ASSERT_GT(range.low, 2000);
}

// Makes sched_setaffinity fail with EPERM on the calling thread (and threads
// it starts), as a service manager's system-call filter or a locked cpuset
// may; the process's other threads are left alone. Empty on success,
// otherwise what failed.
inline std::string refuseCpuMoves()
{
    // No SECCOMP_FILTER_FLAG_TSYNC: this thread only.
    return testsupport::installSyscallFilter(
        {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setaffinity, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        },
        0);
}

// The CPUs this thread may run on. Call it with ASSERT_NO_FATAL_FAILURE.
inline void allowedCpuSet(cpu_set_t &allowed)
{
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
}

// Why a case of the catch-up's markers is skipped on a thread with fewer
// than two CPUs.
inline const char *const oneCpuAlone = "a thread that may run on one CPU alone places its marker itself";

} // namespace watchtest
