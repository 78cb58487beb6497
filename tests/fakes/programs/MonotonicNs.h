// The one clock of the journal, the service host's output and the service
// benchmark: their times are compared across processes.
#pragma once

#include <ctime>

// CLOCK_MONOTONIC in nanoseconds.
inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}
