// A one-word event on the Linux futex call (process-private). An auto-reset
// event lets one waiter through per set; a manual-reset event stays signalled
// until reset and wakes every waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class FutexEvent {
public:
    explicit FutexEvent(bool manualReset = false) : manualReset(manualReset) {}
    FutexEvent(const FutexEvent &) = delete;
    FutexEvent &operator=(const FutexEvent &) = delete;

    // Signals the event: the number of threads woken, or the old state (1)
    // without any system call when it was signalled already.
    int set();
    void reset();
    bool tryWait();
    bool wait();
    // True when signalled within the duration, false on time-out.
    bool waitFor(std::chrono::nanoseconds duration);

    bool isManualReset() const { return manualReset; }

private:
    // Blocks while the word is 0; a null limit waits without a time limit.
    // Returns false on time-out.
    bool block(const struct timespec *limit);

    std::atomic<int32_t> state{0};
    const bool manualReset;

    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "futex word must be 32 bits");
};
