// test-labels: tsan
#include "foundation/log/FutexEvent.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono;
using testsupport::blockedInFutex;
using testsupport::waitUntil;

namespace {

// Threads that each wait once on the event and count their passage.
struct Waiters {
    FutexEvent &event;
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    // Sized once before any thread starts: std::atomic cannot be moved, so this vector can never
    // grow. Each entry starts at 0, meaning "thread not yet running".
    std::vector<std::atomic<pid_t>> tids;

    Waiters(FutexEvent &e, int n) : event(e), tids(n)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this, i] {
                tids[i] = testsupport::currentTid();
                event.wait();
                ++passed;
            });
    }
    // True only when every thread has stored its id and is seen blocked in a futex, so a later set
    // has a known number of sleepers to wake.
    bool allAsleep()
    {
        for (auto &t : tids)
            if (t == 0 || !blockedInFutex(t))
                return false;
        return true;
    }
    void join()
    {
        for (auto &t : threads)
            t.join();
    }
};

} // namespace

TEST(FutexEvent, AutoResetLetsOneWaiterThroughPerSet)
{
    FutexEvent event(false);
    Waiters w(event, 2);
    ASSERT_TRUE(waitUntil([&] { return w.allAsleep(); }));
    // Auto-reset: with two sleepers, set wakes just one and reports a count of 1.
    EXPECT_EQ(event.set(), 1);  // one thread woken
    ASSERT_TRUE(waitUntil([&] { return w.passed == 1; }));
    // The signal was consumed by the waiter that passed.
    EXPECT_FALSE(event.tryWait());
    // Gives the second waiter time to pass wrongly; the count must still be 1.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(w.passed, 1);
    EXPECT_EQ(event.set(), 1);
    ASSERT_TRUE(waitUntil([&] { return w.passed == 2; }));
    w.join();
    // Both signals were consumed by the two waiters, so none is left.
    EXPECT_FALSE(event.tryWait());
}

TEST(FutexEvent, ManualResetWakesEveryWaiterAndStaysSignalled)
{
    FutexEvent event(true);
    Waiters w(event, 3);
    ASSERT_TRUE(waitUntil([&] { return w.allAsleep(); }));
    // Manual reset wakes all three sleepers at once and reports 3.
    EXPECT_EQ(event.set(), 3);
    w.join();
    EXPECT_EQ(w.passed, 3);
    EXPECT_TRUE(event.tryWait());
    EXPECT_TRUE(event.tryWait());  // not consumed
    // While the event stays signalled, wait and a zero-length waitFor return true at once.
    EXPECT_TRUE(event.wait());
    EXPECT_TRUE(event.waitFor(seconds(0)));
    event.reset();
    EXPECT_FALSE(event.tryWait());
}

TEST(FutexEvent, SetWhenSignalledMakesNoCallAndReturnsOne)
{
    for (bool manual : {false, true}) {
        FutexEvent event(manual);
        // With no waiter, set reports 0 and leaves the event signalled; further sets report 1 and
        // make no wake call.
        EXPECT_EQ(event.set(), 0);  // nobody waiting
        EXPECT_EQ(event.set(), 1);
        EXPECT_EQ(event.set(), 1);
        EXPECT_TRUE(event.tryWait());
        // The first tryWait consumes an auto-reset signal but leaves a manual one in place.
        EXPECT_EQ(event.tryWait(), manual);
    }
}

TEST(FutexEvent, AutoResetWaitConsumesTheSignal)
{
    // Default-constructed means auto-reset, as the following tryWait shows.
    FutexEvent event;
    event.set();
    EXPECT_TRUE(event.wait());
    EXPECT_FALSE(event.tryWait());
    event.set();
    EXPECT_TRUE(event.waitFor(milliseconds(1)));
    // The 1 ms waitFor consumed the signal, so the second one times out.
    EXPECT_FALSE(event.waitFor(milliseconds(1)));
}

TEST(FutexEvent, WaitForTimesOut)
{
    for (bool manual : {false, true}) {
        FutexEvent event(manual);
        const auto start = steady_clock::now();
        EXPECT_FALSE(event.waitFor(milliseconds(30)));
        EXPECT_GE(steady_clock::now() - start, milliseconds(30));
        // Zero and negative durations return false without waiting.
        EXPECT_FALSE(event.waitFor(nanoseconds(0)));
        EXPECT_FALSE(event.waitFor(nanoseconds(-5)));
    }
}

TEST(FutexEvent, WaitForReturnsWhenSetDuringTheWait)
{
    for (bool manual : {false, true}) {
        FutexEvent event(manual);
        std::atomic<pid_t> tid{0};
        std::atomic<int> result{-1};
        testsupport::JoinedThread waiter([&] {
            tid = testsupport::currentTid();
            result = event.waitFor(seconds(30)) ? 1 : 0;
        }, [&] { event.set(); });
        ASSERT_TRUE(waitUntil([&] { return tid != 0 && blockedInFutex(tid); }));
        const auto start = steady_clock::now();
        EXPECT_EQ(event.set(), 1);
        waiter.join();
        EXPECT_EQ(result, 1);
        // Well under the 30 s limit, so the waiter was woken and did not time out.
        EXPECT_LT(steady_clock::now() - start, seconds(10));
        EXPECT_EQ(event.tryWait(), manual);
    }
}

TEST(FutexEvent, ManyThreadsAutoResetPassExactlyOncePerSignal)
{
    // Every set lets exactly one waiter through, whatever the interleaving.
    FutexEvent event;
    // 4 threads × 100 waits need exactly 400 sets.
    constexpr int kThreads = 4, kRounds = 100;
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                event.wait();
                ++passed;
            }
        });
    // Each set waits for its own pass before the next set. Setting an event that is already
    // signalled adds nothing, so back-to-back sets could merge and lose a pass. For example, i = 0
    // sets once and waits for passed == 1.
    for (int i = 0; i < kThreads * kRounds; ++i) {
        const int target = i + 1;
        event.set();
        // A 30 s limit per step turns a lost wake into a failed assertion instead of a hang.
        const auto limit = steady_clock::now() + seconds(30);
        while (passed < target && steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_EQ(passed, target);
    }
    for (auto &t : threads)
        t.join();
}
