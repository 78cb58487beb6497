/*
 * Implements a one-word event on the Linux futex call, with the atomic state at 1 when signalled
 * and 0 when not. set() raises the word and wakes waiters, tryWait() reads it or takes it back,
 * and wait() and waitFor() alternate tryWait() with block(), which sleeps in the kernel only while
 * the word is 0.
 */
#include "foundation/log/FutexEvent.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace {

long futexCall(std::atomic<int32_t> &word, int op, int value, const struct timespec *limit)
{
    return syscall(SYS_futex, reinterpret_cast<int32_t *>(&word), op, value, limit, nullptr, 0);
}

[[noreturn]] void throwFutexError(int err)
{
    throw std::system_error(err, std::system_category(), "syscall(SYS_futex)");
}

int64_t monotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

int FutexEvent::set()
{
    // Only the change from 0 to 1 wakes anyone; a second set() while signalled returns 1 without a
    // system call.
    const int32_t old = state.exchange(1, std::memory_order_acq_rel);
    if (old != 0)
        return old;
    // A manual-reset event wakes every sleeper because the word stays 1 for all of them; an
    // auto-reset event wakes one, since only one can take the signal.
    const long woken = futexCall(state, FUTEX_WAKE_PRIVATE, manualReset ? INT_MAX : 1, nullptr);
    if (woken < 0)
        throwFutexError(errno);
    return static_cast<int>(woken);
}

void FutexEvent::reset()
{
    state.store(0, std::memory_order_release);
}

bool FutexEvent::tryWait()
{
    if (manualReset)
        return state.load(std::memory_order_acquire) == 1;
    int32_t expected = 1;
    // Only one of several racing waiters can change 1 to 0, so each set() of an auto-reset event
    // lets exactly one through.
    return state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                         std::memory_order_acquire);
}

bool FutexEvent::block(const struct timespec *limit)
{
    // The kernel sleeps only if the word still holds 0, so a set() between tryWait() and this call
    // is not lost; EAGAIN (the word was already 1) and EINTR return true so the caller checks
    // again.
    if (futexCall(state, FUTEX_WAIT_PRIVATE, 0, limit) == 0)
        return true;
    const int err = errno;
    if (err == ETIMEDOUT)
        return false;
    if (err != EINTR && err != EAGAIN)
        throwFutexError(err);
    return true;
}

bool FutexEvent::wait()
{
    for (;;) {
        if (tryWait())
            return true;
        block(nullptr);
    }
}

bool FutexEvent::waitFor(std::chrono::nanoseconds duration)
{
    // The limit is measured on the monotonic clock, so setting the system
    // clock neither shortens nor stretches the wait.
    const int64_t total = duration.count();
    const int64_t start = monotonicNs();
    int64_t remaining = total;
    for (;;) {
        if (remaining < 0)
            return false;
        struct timespec limit;
        limit.tv_sec = static_cast<time_t>(remaining / 1000000000LL);
        limit.tv_nsec = static_cast<long>(remaining % 1000000000LL);
        if (!block(&limit))
            return false;
        if (tryWait())
            return true;
        // Measured from the start, not per round, so early wake-ups do not add up: 100 ms total
        // after 30 ms gone leaves 70 ms.
        remaining = total - (monotonicNs() - start);
    }
}
