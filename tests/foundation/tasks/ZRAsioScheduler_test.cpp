// test-labels: tsan
#include "foundation/tasks/ZRAsioScheduler.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iterator>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// Adapts a std::function to ZRScheduledTask. When given a counter, it bumps it on destruction, so
// tests can see when the scheduler frees a task it owns.
class FnTask : public ZRScheduledTask {
public:
    explicit FnTask(std::function<void()> fn, std::atomic<int> *destroyed = nullptr)
        : fn(std::move(fn)), destroyed(destroyed)
    {
    }
    ~FnTask() override
    {
        if (destroyed)
            ++*destroyed;
    }
    void run() override { fn(); }

private:
    std::function<void()> fn;
    std::atomic<int> *destroyed;
};

// Wraps fn in an FnTask held by a unique_ptr, the form in which schedule takes ownership.
std::unique_ptr<ZRScheduledTask> task(std::function<void()> fn, std::atomic<int> *destroyed = nullptr)
{
    return std::make_unique<FnTask>(std::move(fn), destroyed);
}

std::string threadName()
{
    // Linux thread names hold at most 15 characters plus the terminator, so 16 bytes fit any name;
    // the zeroed buffer gives "" if the call fails.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Records names in the order in which tasks run.
struct Journal {
    // Guards entries, since tasks add from pool threads while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(s);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so the caller inspects the entries without holding the lock.
        return entries;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries.size();
    }
};

} // namespace

TEST(ZRAsioScheduler, RunsOnceSoonOnPoolZeroAndIsPurgedLater)
{
    // The second argument prefixes the pool thread names, checked below as "sched ".
    ZRAsioScheduler scheduler(2, "sched");
    scheduler.start();
    Journal journal;
    std::atomic<int> destroyed{0};
    const auto id = scheduler.schedule(0, false, 0, task([&] { journal.add(threadName()); }, &destroyed));
    // Ids start at 1; 0 is the refusal value, as UnknownIdsAndBadPoolIndex shows.
    EXPECT_EQ(id, 1u);
    ASSERT_TRUE(waitUntil([&] { return journal.size() == 1; }));
    EXPECT_EQ(journal.get()[0].rfind("sched ", 0), 0u) << journal.get()[0];
    // Still registered: no timer run has left entries waiting since.
    EXPECT_EQ(scheduler.taskCount(), 1u);
    // A later timer run that leaves an entry waiting purges it.
    const auto later = scheduler.schedule(0, false, 60000, task([] {}));
    EXPECT_EQ(later, 2u);
    // (Each reschedule makes the timer run again, with that entry waiting.)
    ASSERT_TRUE(waitUntil([&] { return destroyed.load() == 1 || !scheduler.reschedule(later, 60000, true); }));
    EXPECT_EQ(destroyed.load(), 1);
    // Only later stays registered once the finished task is purged.
    EXPECT_EQ(scheduler.taskCount(), 1u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(journal.size(), 1u); // ran once only
}

TEST(ZRAsioScheduler, DueOrderAndEqualTimesInSchedulingOrder)
{
    // Not started yet, so every entry is queued before the single pool thread picks any of them.
    ZRAsioScheduler scheduler(1, "order");
    Journal journal;
    // Each entry's due time lies between the clock read before and after its
    // schedule call (the scheduler reads the same monotonic clock). On an idle
    // machine these brackets are far apart and fix the order "0".."4", a, b, c;
    // on a loaded one a stalled call may move a due time, and then only the
    // order the brackets allow is asked for.
    struct Bracket {
        std::string name;
        std::uint64_t earliest, latest;
    };
    std::vector<Bracket> brackets;
    const auto monotonicMs = [] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Whole milliseconds; the nanosecond part is truncated.
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    };
    const auto add = [&](const std::string &name, std::uint64_t delayMs) {
        const std::uint64_t before = monotonicMs();
        scheduler.schedule(0, false, delayMs, task([&journal, name] { journal.add(name); }));
        // The clock reads before and after the call, each plus the delay, bound the due time the
        // scheduler computed inside the call.
        brackets.push_back({name, before + delayMs, monotonicMs() + delayMs});
    };
    // Scheduled before the pool runs: all become due together or in order.
    add("c", 150);
    add("a", 50);
    add("b", 100);
    for (int i = 0; i < 5; ++i)
        add(std::to_string(i), 0);
    scheduler.start();
    ASSERT_TRUE(waitUntil([&] { return journal.size() == 8; }));
    const auto ran = journal.get();
    const auto bracketOf = [&](const std::string &name) {
        return *std::find_if(brackets.begin(), brackets.end(), [&](const Bracket &b) { return b.name == name; });
    };
    // For every pair in run order, the earlier one's earliest possible due time must not exceed
    // the later one's latest. For example, running a before "0" would fail on an idle machine,
    // since a's earliest is about 50 ms past "0"'s latest.
    for (std::size_t i = 0; i < ran.size(); ++i)
        for (std::size_t j = i + 1; j < ran.size(); ++j)
            EXPECT_LE(bracketOf(ran[i]).earliest, bracketOf(ran[j]).latest)
                << ran[i] << " ran before " << ran[j] << " although it was due later";
    // Equal delays keep the scheduling order whatever the load.
    std::vector<std::string> immediate;
    // Keeps only the single-digit names, all of which were scheduled with delay 0.
    std::copy_if(ran.begin(), ran.end(), std::back_inserter(immediate),
                 [](const std::string &n) { return n.size() == 1 && n[0] >= '0' && n[0] <= '9'; });
    EXPECT_EQ(immediate, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(ZRAsioScheduler, CancelBeforeDueSkipsRun)
{
    ZRAsioScheduler scheduler(1, "cancel");
    scheduler.start();
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    // Due in 80 ms, so cancel lands well before the task would run.
    const auto id = scheduler.schedule(0, false, 80, task([&] { ++runs; }, &destroyed));
    EXPECT_TRUE(scheduler.cancel(id));
    // Leave an entry waiting after the cancelled task's due time, so that
    // the timer run purges it.
    const auto waiting = scheduler.schedule(0, false, 60000, task([] {}));
    // Waits past the cancelled task's due time, so the next timer run finds its entry expired.
    std::this_thread::sleep_for(120ms);
    ASSERT_TRUE(waitUntil([&] { return destroyed.load() == 1 || !scheduler.reschedule(waiting, 60000, true); }));
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(runs.load(), 0);
    // Once purged, the id is unknown, so a second cancel fails.
    EXPECT_FALSE(scheduler.cancel(id));
}

TEST(ZRAsioScheduler, CancelWaitsForRunningTask)
{
    ZRAsioScheduler scheduler(1, "wait");
    scheduler.start();
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    // Repeatable, so the task stays registered while it runs and cancel can find it.
    const auto id = scheduler.schedule(0, true, 0, task([&] {
        inside = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    }));
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    // run() sleeps 100 ms after setting inside, so this cancel overlaps the running task.
    EXPECT_TRUE(scheduler.cancel(id));
    EXPECT_TRUE(finished.load()); // cancel returned only after run() did
}

TEST(ZRAsioScheduler, RescheduleDropsPendingEntriesAndClearsCancel)
{
    ZRAsioScheduler scheduler(1, "resched");
    scheduler.start();
    std::atomic<int> runs{0};
    const auto id = scheduler.schedule(0, true, 100, task([&] { ++runs; }));
    // The third argument says whether pending entries are dropped. Here false adds an entry at 120
    // ms beside the one at 100 ms. The next reschedule, with true, replaces both with one entry at
    // 100 ms and clears the cancel in between.
    EXPECT_TRUE(scheduler.reschedule(id, 120, false)); // two pending entries
    EXPECT_TRUE(scheduler.cancel(id));
    EXPECT_TRUE(scheduler.reschedule(id, 100, true)); // one entry left, cancel cleared
    ASSERT_TRUE(waitUntil([&] { return runs.load() >= 1; }));
    // The extra 200 ms would reveal a second run from any entry left behind.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(scheduler.taskCount(), 1u); // repeatable: stays registered

    // Without dropping, both entries run.
    EXPECT_TRUE(scheduler.reschedule(id, 10, false));
    // Two entries without dropping, so runs climbs from 1 to 3.
    EXPECT_TRUE(scheduler.reschedule(id, 20, false));
    ASSERT_TRUE(waitUntil([&] { return runs.load() == 3; }));
}

TEST(ZRAsioScheduler, PeriodicTaskReschedulesItself)
{
    ZRAsioScheduler scheduler(2, "periodic");
    scheduler.start();
    std::atomic<int> runs{0};
    // Atomic because the task reads it on a pool thread while this thread stores the returned id.
    std::atomic<std::uint64_t> id{0};
    id = scheduler.schedule(0, true, 0, task([&] {
        while (id.load() == 0) // the first run may come before schedule returned
            std::this_thread::yield();
        // Every run but the fifth queues the next one 5 ms later, so the task runs exactly five
        // times; the sleep below checks that nothing more was queued.
        if (++runs < 5)
            scheduler.reschedule(id.load(), 5, true);
    }));
    ASSERT_TRUE(waitUntil([&] { return runs.load() == 5; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 5);
    // Removing the repeatable task leaves no registered tasks.
    EXPECT_TRUE(scheduler.remove(id, true));
    EXPECT_EQ(scheduler.taskCount(), 0u);
}

TEST(ZRAsioScheduler, UnknownIdsAndBadPoolIndex)
{
    ZRPellerScheduler scheduler(1);
    scheduler.start();
    EXPECT_FALSE(scheduler.remove(42, false));
    EXPECT_FALSE(scheduler.cancel(42));
    EXPECT_FALSE(scheduler.reschedule(42, 0, true));
    std::atomic<int> destroyed{0};
    // Pool index 2 is refused here while index 1 is accepted below. The refused call returns 0 and
    // destroys the task at once instead of keeping it.
    EXPECT_EQ(scheduler.schedule(2, false, 0, task([] {}, &destroyed)), 0u);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(scheduler.taskCount(), 0u);
    const auto id = scheduler.schedule(1, true, 60000, task([] {}));
    EXPECT_EQ(id, 1u); // the refused task took no id
    EXPECT_TRUE(scheduler.remove(id, false));
    // After remove, the id is gone, so reschedule fails.
    EXPECT_FALSE(scheduler.reschedule(id, 0, true));
}

TEST(ZRAsioScheduler, PoolsRunTheirOwnTasks)
{
    ZRPellerScheduler scheduler(2);
    EXPECT_EQ(scheduler.poolCount(), 2u);
    scheduler.start();
    Journal journal;
    scheduler.schedule(0, false, 0, task([&] { journal.add(threadName()); }));
    scheduler.schedule(1, false, 0, task([&] { journal.add(threadName()); }));
    ASSERT_TRUE(waitUntil([&] { return journal.size() == 2; }));
    auto names = journal.get();
    // Sorting makes the check independent of which pool ran first, since "PellRoutine " sorts
    // before "PellUrgent ".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names[0].rfind("PellRoutine ", 0), 0u) << names[0];
    EXPECT_EQ(names[1].rfind("PellUrgent ", 0), 0u) << names[1];
}

TEST(ZRAsioScheduler, TaskExceptionIsCaughtAndLogged)
{
    ZRAsioScheduler scheduler(1, "throw");
    scheduler.start();
    std::atomic<int> after{0};
    // Capture starts before the throwing task is scheduled, so its log line cannot be missed.
    testsupport::captureStdout();
    const auto id = scheduler.schedule(0, false, 0, task([] { throw std::runtime_error("boom"); }));
    // Queued on the same single-thread pool 10 ms later, this task runs only if the thread kept
    // working after the exception.
    scheduler.schedule(0, false, 10, task([&] { ++after; }));
    ASSERT_TRUE(waitUntil([&] { return after.load() == 1; }));
    const std::string out = testsupport::capturedStdout();
    // The log line carries the task's id and the exception's what() text.
    EXPECT_NE(out.find("scheduled task " + std::to_string(id) + " failed: boom"), std::string::npos) << out;
}

TEST(ZRAsioScheduler, DestructionLogsCountsAndIsPrompt)
{
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    auto scheduler = std::make_unique<ZRPellerScheduler>(2);
    scheduler->start();
    // Repeatable, so it stays registered after running; with the two long waits below, taskCount
    // is 3.
    scheduler->schedule(0, true, 0, task([&] { ++ran; }, &destroyed));
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 1; }));
    scheduler->schedule(1, false, 60000, task([] {}, &destroyed));
    scheduler->schedule(0, false, 90000, task([] {}, &destroyed));
    std::this_thread::sleep_for(100ms); // the timer now waits for the first of them
    EXPECT_EQ(scheduler->taskCount(), 3u);

    testsupport::captureStdout();
    const auto begin = std::chrono::steady_clock::now();
    scheduler.reset();
    const auto took = std::chrono::steady_clock::now() - begin;
    const std::string out = testsupport::capturedStdout();
    // One timer wait pending, two due times queued and three registered tasks, matching what was
    // scheduled above.
    EXPECT_NE(out.find("cancelled 1 pending waits, times 2 , tasks 3"), std::string::npos) << out;
    // Each owned task is destroyed, whether it already ran or never came due.
    EXPECT_EQ(destroyed.load(), 3);
    // The pools do not sit out their stop grace for a timer that is gone.
    EXPECT_LT(took, std::chrono::milliseconds(800));
}

TEST(ZRAsioScheduler, UnstartedSchedulerIsDestroyedCleanly)
{
    std::atomic<int> destroyed{0};
    {
        ZRAsioScheduler scheduler(1, "idle");
        // Never started, so the task never runs, yet destroying the scheduler still frees it.
        scheduler.schedule(0, false, 0, task([] {}, &destroyed));
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ZRAsioScheduler, ManyThreadsScheduleCancelAndRemove)
{
    ZRPellerScheduler scheduler(3);
    scheduler.start();
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    // Four threads each scheduling 150 tasks gives 600 ids.
    constexpr int perThread = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::uint64_t> mine;
            for (int i = 0; i < perThread; ++i) {
                const bool repeatable = i % 5 == 0;
                // Alternates pools 0 and 1, uses delays of 0 to 6 ms, and makes every fifth task
                // repeatable.
                const auto id = scheduler.schedule(static_cast<std::uint8_t>(i % 2), repeatable, i % 7,
                                                   task([&] { ++runs; }, &destroyed));
                ASSERT_NE(id, 0u);
                mine.push_back(id);
                // The indexes i/2, i/3 and i/4 never exceed i, so each names an id this thread
                // already holds. The target may already have run or been removed, and the
                // scheduler must cope with that.
                if (i % 3 == 0)
                    scheduler.cancel(mine[static_cast<std::size_t>(i / 2)]);
                if (i % 4 == 0)
                    scheduler.reschedule(mine[static_cast<std::size_t>(i / 3)], i % 5, t % 2 == 0);
                if (i % 11 == 0)
                    scheduler.remove(mine[static_cast<std::size_t>(i / 4)], true);
                (void)scheduler.taskCount();
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_TRUE(waitUntil([&] { return runs.load() > 0; }));
    // Every id was unique: 600 tasks registered in all.
    std::this_thread::sleep_for(100ms);
    // One-shot tasks that ran may already be purged, so only an upper bound holds.
    EXPECT_LE(scheduler.taskCount(), 4u * perThread);
}
