// test-labels: tsan
#include "foundation/tasks/ThreadUtils.h"
#include "foundation/log/ZRLock.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sched.h>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

// Holds a lock on its own thread until released.
class Holder {
public:
    // Returns only once the worker thread holds the lock, so tests start with the lock held by
    // another thread.
    explicit Holder(ZRLock &lock)
        : thread([this, &lock] {
              lock.lock();
              held.set_value();
              release.get_future().wait();
              lock.unlock();
          })
    {
        held.get_future().wait();
    }
    // Releases and joins a still-running thread: destroying a joinable std::thread calls
    // std::terminate, for example after a failed ASSERT.
    ~Holder()
    {
        if (thread.joinable()) {
            letGo();
            thread.join();
        }
    }
    // The flag stops a second set_value on the promise, which would throw.
    void letGo()
    {
        if (!released) {
            released = true;
            release.set_value();
        }
    }
    void join()
    {
        letGo();
        thread.join();
    }

private:
    // One-shot handshakes: held tells the test the lock is taken, and release tells the worker to
    // unlock.
    std::promise<void> held, release;
    bool released = false;
    std::thread thread;
};

// Whether another thread can take the lock now (it lets it go at once).
bool freeForAnotherThread(ZRLock &lock)
{
    // Runs on another thread because the lock is recursive: a try from the owning thread would
    // succeed even while the lock is held.
    auto other = std::async(std::launch::async, [&] {
        const bool got = lock.tryLock();
        if (got)
            lock.unlock();
        return got;
    });
    return other.get();
}

} // namespace

TEST(ZRLock, TryLockForOnFreeLockIsImmediateAndRecursive)
{
    ZRLock lock;
    const auto start = steady_clock::now();
    // On a free lock, a zero timeout still succeeds at once. Each later call nests the same lock
    // again, making four acquisitions that need four unlocks.
    EXPECT_TRUE(lock.tryLockFor(0));
    EXPECT_TRUE(lock.tryLockFor(1000));
    EXPECT_TRUE(lock.tryLock());
    lock.lock();
    // None of the four calls waited, so all of them finish well within 20 ms.
    EXPECT_LT(steady_clock::now() - start, milliseconds(20));
    for (int i = 0; i < 4; ++i)
        lock.unlock();
    // Released four times: another thread can take it now.
    EXPECT_TRUE(freeForAnotherThread(lock));
}

TEST(ZRLock, TryLockForHeldLockTimesOut)
{
    ZRLock lock;
    Holder holder(lock);
    struct Row { unsigned long ms; milliseconds atLeast; };
    // The lock counts whole milliseconds, so a limit can end up to 1 ms early.
    const Row rows[] = {{0, milliseconds(20)}, {60, milliseconds(59)}};
    for (const auto &r : rows) {
        const auto start = steady_clock::now();
        EXPECT_FALSE(lock.tryLockFor(r.ms)) << r.ms;
        const auto took = steady_clock::now() - start;
        EXPECT_GE(took, r.atLeast) << r.ms;  // even 0 waits once, 25 ms
        // Upper bound only catches a wait that never ends.
        EXPECT_LT(took, seconds(10)) << r.ms;
    }
    EXPECT_FALSE(lock.tryLock());
}

TEST(ZRLock, TryLockForSucceedsWhenReleasedInTime)
{
    ZRLock lock;
    Holder holder(lock);
    std::atomic<bool> result{false};
    std::thread waiter([&] {
        result = lock.tryLockFor(10000);
        if (result)
            lock.unlock();
    });
    // Lets the waiter block in tryLockFor before the holder lets go, so the success comes from a
    // wake during the wait.
    std::this_thread::sleep_for(milliseconds(30));
    holder.join();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(ZRLock, UniqueLockOwnership)
{
    ZRLock lock;
    {
        // With true the guard takes the lock at construction; it can then unlock and take it again
        // through its own methods.
        ZRUniqueLock u(&lock, true);
        EXPECT_TRUE(u.owns());
        u.unlock();
        EXPECT_FALSE(u.owns());
        EXPECT_TRUE(u.tryLock());
        EXPECT_TRUE(u.owns());
    }
    {
        Holder holder(lock);
        // With false, the guard does not try to take the lock at construction.
        ZRUniqueLock u(&lock, false);
        EXPECT_FALSE(u.owns());
        // The 0ul argument selects the timed form; with the lock held elsewhere, it ends up
        // without ownership.
        ZRUniqueLock timed(&lock, 0ul);
        EXPECT_FALSE(timed.owns());
        EXPECT_FALSE(timed.tryLockFor(0));
        holder.join();
        // After the holder's thread released the lock, the untimed guard takes it within 100 ms.
        EXPECT_TRUE(u.tryLockFor(100));
        EXPECT_TRUE(u.owns());
    }
    // Every guard released what it owned.
    EXPECT_TRUE(freeForAnotherThread(lock));
}

TEST(ZRLock, GuardsSerialiseThreads)
{
    ZRLock lock;
    std::atomic<uint8_t> flag{0};
    // Plain counters: the totals come out right only if each guard kind excludes the other
    // threads, and a tsan run reports any overlap.
    long lockedCounter = 0, spinCounter = 0, adoptCounter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                {
                    ZRLockGuard g(lock);
                    ++lockedCounter;
                }
                {
                    // Spin guard over a byte flag; the flag must read 0 again once every guard has
                    // released it.
                    ZRSpinLockGuard g(flag);
                    ++spinCounter;
                }
                lock.lock();
                // Takes over the lock just locked and unlocks it when the loop body's scope ends,
                // once per iteration.
                ZRAdoptLockGuard g(&lock);
                ++adoptCounter;
            }
        });
    for (auto &t : threads)
        t.join();
    // 4 threads × 2000 iterations = 8000 for each counter.
    EXPECT_EQ(lockedCounter, 8000);
    EXPECT_EQ(spinCounter, 8000);
    EXPECT_EQ(adoptCounter, 8000);
    EXPECT_EQ(flag.load(), 0);
}

TEST(ThreadUtils, NameSleepAndPriority)
{
    std::thread t([] {
        setCurrentThreadName("zr worker 7");
        // A null name leaves the earlier name in place, as the read-back below shows.
        setCurrentThreadName(nullptr);  // ignored
        const pid_t tid = testsupport::currentTid();
        // The kernel's comm file ends the name with a newline.
        EXPECT_EQ(testsupport::readFile("/proc/self/task/" + std::to_string(tid) + "/comm"),
                  "zr worker 7\n");
    });
    t.join();

    const auto start = steady_clock::now();
    // 20,000,000 ns is 20 ms; the calls with 0 and -1 below must return without waiting.
    sleepNanoseconds(20000000);
    EXPECT_GE(steady_clock::now() - start, milliseconds(20));
    sleepNanoseconds(0);
    sleepNanoseconds(-1);

    pthread_t self = pthread_self();
    int policy = -1;
    sched_param before{};
    ASSERT_EQ(pthread_getschedparam(self, &policy, &before), 0);
    // Level 0 succeeds without changing anything; 4 and -1 are rejected, and the policy and
    // priority read afterwards match the ones read before.
    EXPECT_TRUE(setThreadRealtimePriority(self, 0));
    EXPECT_FALSE(setThreadRealtimePriority(self, 4));
    EXPECT_FALSE(setThreadRealtimePriority(self, -1));
    int after = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(self, &after, &param), 0);
    EXPECT_EQ(after, policy);
    EXPECT_EQ(param.sched_priority, before.sched_priority);
}

TEST(ThreadUtils, RealtimeLevelsPickTheirPriorities)
{
    // Run on a thread of its own: a raised priority must not stay on the
    // test's main thread. Without the right to real-time scheduling the call
    // fails and the thread keeps its policy.
    const int lo = sched_get_priority_min(SCHED_RR), hi = sched_get_priority_max(SCHED_RR);
    // Levels 1 to 3 map to two thirds and three quarters of the way up the SCHED_RR range, then
    // its top. With a range of 1 to 99, level 1 gives 1 + 196/3 = 66 and level 2 gives 1 + 294/4 =
    // 74.
    const int expected[] = {lo + (2 * (hi - lo)) / 3, lo + (3 * (hi - lo)) / 4, hi};
    for (int level = 1; level <= 3; ++level) {
        // level is captured by reference; this is safe because the thread is joined before the
        // loop advances.
        std::thread t([&] {
            pthread_t self = pthread_self();
            const bool ok = setThreadRealtimePriority(self, level);
            int policy = -1;
            sched_param param{};
            pthread_getschedparam(self, &policy, &param);
            if (ok) {
                EXPECT_EQ(policy, SCHED_RR);
                EXPECT_EQ(param.sched_priority, expected[level - 1]);
            } else {
                EXPECT_NE(policy, SCHED_RR);
            }
        });
        t.join();
    }
    if (lo == 1 && hi == 99) {
        EXPECT_EQ(expected[0], 66);
        EXPECT_EQ(expected[1], 74);
    }
}
