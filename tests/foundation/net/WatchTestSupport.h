// What the socket end watch's tests share: how long a catch-up may take, and
// the ports the kernel binds automatically in the rig's network.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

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

} // namespace watchtest
