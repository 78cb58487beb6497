// test-labels: tsan
#include "foundation/log/Logger.h"
#include "foundation/tasks/TaskManager.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono;
using testsupport::waitUntil;

namespace {

// Built before main, so destroyed after the pools: a manager that is still
// alive when the program ends goes after its pool.
std::shared_ptr<task_manager::Manager> managerLeftAtExit;
// Stays scheduled when the child's tests end, and static storage keeps the task alive until after
// main.
std::shared_ptr<task_manager::Task> taskLeftAtExit;
// ExitChild allocates this and nothing deletes it, so that manager and its one-hour one-shot task
// are never destroyed.
std::shared_ptr<task_manager::Manager> *managerNeverReleased = nullptr;

// initThreadPools creates the pools once and later calls leave them as they are, so each test may
// call it.
std::shared_ptr<task_manager::Manager> lightManager()
{
    task_manager::initThreadPools();
    auto m = task_manager::createManager(task_manager::LightPool);
    EXPECT_TRUE(m);
    return m;
}

// A gate a job can wait on until the test opens it.
class Gate {
public:
    // Setting the flag under the mutex before notifying keeps a waiter from missing the change
    // between its check and its sleep.
    void open()
    {
        std::lock_guard<std::mutex> g(mutex);
        opened = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(mutex);
        // The 20 s bound keeps a test that never opens the gate from blocking its worker forever.
        cv.wait_for(g, seconds(20), [this] { return opened; });
    }
    // Lets the test thread see through waitUntil that a job has reached the gate, without taking
    // the mutex.
    void arrive()
    {
        arrived = true;
    }
    std::atomic<bool> arrived{false};

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool opened = false;
};

// Records the start and end of every run.
struct Runs {
    std::mutex mutex;
    // Both are indexed by run: starts[i] and ends[i] belong to the same run.
    std::vector<steady_clock::time_point> starts, ends;
    void begin()
    {
        std::lock_guard<std::mutex> g(mutex);
        starts.push_back(steady_clock::now());
    }
    void end()
    {
        std::lock_guard<std::mutex> g(mutex);
        ends.push_back(steady_clock::now());
    }
    // A run counts only once it has ended.
    size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return ends.size();
    }
};

} // namespace

// Must run before any other test of this program has created the pools.
TEST(TaskManager, NoManagerBeforeThePoolsOrForABadIndex)
{
    // Before initThreadPools no pool exists, so no manager is made for any index.
    EXPECT_FALSE(task_manager::createManager(0));
    EXPECT_FALSE(task_manager::createManager(1));
    std::atomic<bool> ran{false};
    task_manager::post(0, [&] { ran = true; });  // no pool: nothing
    task_manager::initThreadPools();
    // The valid indexes are 0 and 1; 2 and 7 give no manager.
    EXPECT_TRUE(task_manager::createManager(0));
    EXPECT_TRUE(task_manager::createManager(1));
    EXPECT_FALSE(task_manager::createManager(2));
    EXPECT_FALSE(task_manager::createManager(7));
    task_manager::post(5, [&] { ran = true; });
    std::this_thread::sleep_for(milliseconds(20));
    // Neither the post made without pools nor the one to index 5 ran. The 20 ms sleep gives a
    // wrong run time to show.
    EXPECT_FALSE(ran);
    task_manager::post(1, [&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

TEST(TaskManager, PoolSizesByHardwareThreads)
{
    struct Row { unsigned hw, light, heavy; };
    // The light pool uses the hardware count clamped to 1..8 and the heavy pool clamps it to
    // 8..11. For example 12 threads give 8 and 11, and 9 threads give 8 and 9.
    const Row rows[] = {
        {0, 1, 8},  // no count reported: the light pool still gets one thread
        {1, 1, 8}, {2, 2, 8}, {4, 4, 8}, {8, 8, 8}, {9, 8, 9}, {10, 8, 10},
        {11, 8, 11}, {12, 8, 11}, {16, 8, 11}, {128, 8, 11},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(task_manager::lightPoolThreads(r.hw), r.light) << r.hw;
        EXPECT_EQ(task_manager::heavyPoolThreads(r.hw), r.heavy) << r.hw;
    }
}

TEST(TaskManager, PoolThreadsAreNamed)
{
    task_manager::initThreadPools();
    // If the second call made new workers, names would repeat and the multisets would differ.
    task_manager::initThreadPools();  // once only
    const unsigned hw = std::thread::hardware_concurrency();
    std::multiset<std::string> expectLight, expectHeavy;
    for (unsigned i = 0; i < task_manager::lightPoolThreads(hw); ++i)
        expectLight.insert("light pool " + std::to_string(i));
    for (unsigned i = 0; i < task_manager::heavyPoolThreads(hw); ++i)
        expectHeavy.insert("heavy pool " + std::to_string(i));
    std::multiset<std::string> light, heavy;
    auto read = [&] {
        light.clear();
        heavy.clear();
        for (const auto &n : testsupport::threadNames()) {
            if (n.rfind("light pool ", 0) == 0)
                light.insert(n);
            if (n.rfind("heavy pool ", 0) == 0)
                heavy.insert(n);
        }
        return light == expectLight && heavy == expectHeavy;
    };
    // Workers name themselves as they start.
    waitUntil(read);
    EXPECT_EQ(light, expectLight);
    EXPECT_EQ(heavy, expectHeavy);
}

TEST(TaskManager, PeriodIsCountedFromTheEndOfARun)
{
    auto manager = lightManager();
    Runs runs;
    const auto period = milliseconds(60);
    const auto work = milliseconds(40);
    std::atomic<int> n{0};
    auto task = manager->createTask(
        [&] {
            runs.begin();
            std::this_thread::sleep_for(work);
            runs.end();
            // n reaches 4 on the fourth run, so that run returns false and no fifth run is
            // scheduled.
            return ++n < 4;  // the fourth run ends the task
        },
        period);
    const auto started = steady_clock::now();
    task->start(nanoseconds(0));
    ASSERT_TRUE(waitUntil([&] { return runs.count() == 4; }));
    // Three periods without a fifth run confirm that false ended the task.
    std::this_thread::sleep_for(period * 3);
    ASSERT_EQ(runs.count(), 4u);
    std::lock_guard<std::mutex> g(runs.mutex);
    EXPECT_LT(runs.starts[0] - started, seconds(5));  // no delay: at once
    for (size_t i = 0; i + 1 < runs.starts.size(); ++i) {
        // Each gap from an end to the next start is at least 60 ms, so starts lie at least 100 ms
        // apart.
        EXPECT_GE(runs.starts[i + 1] - runs.ends[i], period) << i;
        EXPECT_GE(runs.starts[i + 1] - runs.starts[i], period + work) << i;
        EXPECT_LT(runs.starts[i + 1] - runs.ends[i], seconds(5)) << i;
    }
}

TEST(TaskManager, FalseEndsAPeriodicTaskAndStartResumesIt)
{
    auto manager = lightManager();
    std::atomic<int> runs{0};
    std::atomic<bool> goOn{false};
    // While goOn is false, each run ends the task.
    auto task = manager->createTask([&] { ++runs; return goOn.load(); }, milliseconds(10));
    task->start(nanoseconds(0));
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    std::this_thread::sleep_for(milliseconds(60));
    // After 60 ms, six periods, there is still only the first run.
    EXPECT_EQ(runs, 1);
    goOn = true;
    // start revives the ended task, here after a 5 ms delay.
    task->start(milliseconds(5));
    ASSERT_TRUE(waitUntil([&] { return runs >= 4; }));  // periodic again
    goOn = false;
    // The task counts as settled once no run happens within 40 ms, four periods.
    ASSERT_TRUE(waitUntil([&] {
        const int before = runs;
        std::this_thread::sleep_for(milliseconds(40));
        return runs == before;
    }));
}

TEST(TaskManager, ZeroPeriodRunsOncePerStart)
{
    auto manager = lightManager();
    std::atomic<int> runs{0};
    // With a zero period, a returned true does not schedule another run.
    auto task = manager->createTask([&] { ++runs; return true; }, nanoseconds(0));
    task->start(nanoseconds(0));
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    task->start(milliseconds(5));
    task->start(nanoseconds(0));  // a second start schedules a second run
    // Both starts were kept and each gave one run: a later start adds a run rather than replacing
    // the earlier one.
    ASSERT_TRUE(waitUntil([&] { return runs == 3; }));
    std::this_thread::sleep_for(milliseconds(40));
    EXPECT_EQ(runs, 3);
}

TEST(TaskManager, CancelWaitsForARunningFunctionAndStopsQueuedRuns)
{
    auto manager = lightManager();
    Gate queueGate, taskGate;
    std::atomic<int> runs{0};
    auto task = manager->createTask(
        [&] {
            ++runs;
            taskGate.arrive();
            taskGate.wait();
            return true;
        },
        milliseconds(5));
    // Hold the queue so that both runs are queued before the first begins
    // (start itself waits for a running function).
    manager->post([&] { queueGate.arrive(); queueGate.wait(); });
    ASSERT_TRUE(waitUntil([&] { return queueGate.arrived.load(); }));
    task->start(nanoseconds(0));
    task->start(nanoseconds(0));
    queueGate.open();
    // The first queued run is now inside the function, held by taskGate.
    ASSERT_TRUE(waitUntil([&] { return taskGate.arrived.load(); }));
    std::atomic<bool> stopped{false};
    // stop(true) blocks until the running function returns, so it is called from a separate
    // thread.
    std::thread stopper([&] {
        task->stop(true);
        stopped = true;
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(stopped);  // still waiting for the running function
    taskGate.open();
    stopper.join();
    EXPECT_TRUE(stopped);
    // Neither the queued run nor the next period runs.
    std::promise<void> drained;
    // The manager runs its jobs in order, so once this job has run, any queued run of the task
    // would already have run before it.
    manager->post([&] { drained.set_value(); });
    drained.get_future().wait();
    std::this_thread::sleep_for(milliseconds(30));
    // Only the run that was already executing took place.
    EXPECT_EQ(runs, 1);
    // start clears the cancel mark.
    task->start(nanoseconds(0));
    ASSERT_TRUE(waitUntil([&] { return runs >= 2; }));
    task->stop(true);
}

TEST(TaskManager, StopFromInsideItsOwnFunction)
{
    auto manager = lightManager();
    std::atomic<int> runs{0};
    std::shared_ptr<task_manager::Task> task;
    // The handle is set before the first start, and start hands the run over
    // through the queue: the function sees it set.
    task = manager->createTask(
        [&] {
            if (++runs == 3)
                task->stop(true);  // the task's lock is recursive
            return true;
        },
        milliseconds(5));
    task->start(nanoseconds(0));
    ASSERT_TRUE(waitUntil([&] { return runs == 3; }));
    std::this_thread::sleep_for(milliseconds(40));
    // No run happened after the one that called stop.
    EXPECT_EQ(runs, 3);
}

TEST(TaskManager, StopWithoutCancelLeavesAQueuedRun)
{
    auto manager = lightManager();
    // The same sequence runs with and without cancel, and each pass uses a fresh gate and task.
    for (bool cancel : {false, true}) {
        Gate gate;
        manager->post([&] { gate.arrive(); gate.wait(); });
        ASSERT_TRUE(waitUntil([&] { return gate.arrived.load(); }));
        std::atomic<int> runs{0};
        auto task = manager->createTask([&] { ++runs; return false; }, milliseconds(5));
        task->start(nanoseconds(0));  // queued behind the blocked job
        // The run is still queued behind the gate when stop is called.
        task->stop(cancel);
        gate.open();
        std::promise<void> drained;
        manager->post([&] { drained.set_value(); });
        drained.get_future().wait();
        // Without cancel the queued run still happens; with cancel it is dropped.
        EXPECT_EQ(runs, cancel ? 0 : 1) << cancel;
    }
}

TEST(TaskManager, RestartReplacesTheSchedule)
{
    auto manager = lightManager();
    std::atomic<int> runs{0};
    auto task = manager->createTask([&] { ++runs; return false; }, nanoseconds(0));
    task->start(seconds(30));
    task->restart(true, milliseconds(10));  // the 30 s entry is gone
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    task->start(seconds(30));
    task->stop(false);
    // After the stop, restart with zero delay runs at once despite the earlier 30 s start.
    task->restart(false, nanoseconds(0));
    ASSERT_TRUE(waitUntil([&] { return runs == 2; }));
}

TEST(TaskManager, OneShotRunsOnceThenIsReleased)
{
    auto manager = lightManager();
    // The function holds a copy of token, so its use count shows whether anything still holds the
    // function.
    auto token = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    const auto start = steady_clock::now();
    steady_clock::time_point ranAt;
    manager->createOneShotTask(
        [&, token] {
            ranAt = steady_clock::now();
            ++runs;
            return true;  // one-shot: true does not repeat it
        },
        milliseconds(30));
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    // The run came no sooner than the 30 ms delay.
    EXPECT_GE(ranAt - start, milliseconds(30));
    EXPECT_TRUE(waitUntil([&] { return token.use_count() == 1; }));  // released
    std::this_thread::sleep_for(milliseconds(40));
    EXPECT_EQ(runs, 1);
}

TEST(TaskManager, OneShotDiesWithItsManager)
{
    auto manager = lightManager();
    auto token = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    manager->createOneShotTask([&, token] { ++runs; return false; }, milliseconds(40));
    // One count belongs to the test and one to the unrun function.
    EXPECT_EQ(token.use_count(), 2);
    manager.reset();
    EXPECT_EQ(token.use_count(), 1);  // released with the manager, unrun
    std::this_thread::sleep_for(milliseconds(80));
    EXPECT_EQ(runs, 0);
}

TEST(TaskManager, DroppingTheLastHandleEndsAPeriodicTask)
{
    auto manager = lightManager();
    auto token = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    auto task = manager->createTask([&, token] { ++runs; return true; }, milliseconds(20));
    task->start(nanoseconds(0));
    ASSERT_TRUE(waitUntil([&] { return runs >= 1; }));
    // The manager keeps no handle of its own, so releasing this one ends the task and frees its
    // function.
    task.reset();
    EXPECT_TRUE(waitUntil([&] { return token.use_count() == 1; }));
    const int after = runs;
    std::this_thread::sleep_for(milliseconds(60));
    // No run happened after the release.
    EXPECT_EQ(runs, after);
}

TEST(TaskManager, JobsOfOneManagerNeverOverlap)
{
    auto manager = lightManager();
    std::atomic<int> active{0}, overlaps{0}, runs{0};
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    // active counts bodies in progress, so a body that finds it nonzero on entry overlapped
    // another.
    auto body = [&] {
        if (active.fetch_add(1) != 0)
            ++overlaps;
        {
            std::lock_guard<std::mutex> g(threadsMutex);
            threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(microseconds(200));
        active.fetch_sub(1);
        ++runs;
    };
    std::vector<std::shared_ptr<task_manager::Task>> tasks;
    for (int i = 0; i < 4; ++i) {
        // Four periodic tasks at 100 µs each and 200 posts from another thread all compete for one
        // manager.
        tasks.push_back(manager->createTask([&] { body(); return true; }, microseconds(100)));
        tasks.back()->start(nanoseconds(0));
    }
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            manager->post(body);
    });
    poster.join();
    // 600 runs mean at least 400 task runs besides whatever posts have run so far.
    ASSERT_TRUE(waitUntil([&] { return runs >= 600; }));
    for (auto &t : tasks)
        t->stop(true);
    // The manager's jobs run one after another in order: once this one has
    // run, no posted body is left to run after the test's locals have gone.
    std::atomic<bool> drained{false};
    manager->post([&] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained.load(); }));
    EXPECT_EQ(overlaps, 0);
}

TEST(TaskManager, JobsOfDifferentManagersRunSideBySide)
{
    task_manager::initThreadPools();
    // The heavy pool has at least 8 threads.
    auto a = task_manager::createManager(task_manager::HeavyPool);
    auto b = task_manager::createManager(task_manager::HeavyPool);
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    int together = 0;
    int left = 0;
    auto meet = [&] {
        std::unique_lock<std::mutex> lk(m);
        ++arrived;
        cv.notify_all();
        // Each job waits for the other. If the two managers shared one sequence, the first job
        // would time out and together would stay below 2.
        if (cv.wait_for(lk, seconds(10), [&] { return arrived == 2; }))
            ++together;
        ++left;
    };
    a->post(meet);
    b->post(meet);
    // Both jobs have left the lambda before its locals go (the managers do
    // not wait for their jobs).
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lk(m);
        return left == 2;
    }));
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(together, 2);
}

TEST(TaskManager, TasksOutliveTheirManagerHarmlessly)
{
    auto manager = lightManager();
    Gate gate;
    manager->post([&] { gate.arrive(); gate.wait(); });
    ASSERT_TRUE(waitUntil([&] { return gate.arrived.load(); }));
    std::atomic<int> queuedRuns{0}, lateRuns{0};
    // Both tasks are created while the manager still exists.
    auto queued = manager->createTask([&] { ++queuedRuns; return true; }, milliseconds(5));
    auto late = manager->createTask([&] { ++lateRuns; return true; }, milliseconds(5));
    queued->start(nanoseconds(0));  // waits in the queue behind the gate
    manager.reset();
    // A run already queued still runs, but does not schedule itself again.
    gate.open();
    // The run queued before the reset still runs once.
    ASSERT_TRUE(waitUntil([&] { return queuedRuns == 1; }));
    // Without a manager, start, stop and restart do nothing.
    late->start(nanoseconds(0));
    late->restart(true, milliseconds(1));
    late->stop(true);
    late->start(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(50));
    // 50 ms is ten periods of the queued task, with no second run.
    EXPECT_EQ(queuedRuns, 1);
    EXPECT_EQ(lateRuns, 0);
}

TEST(TaskManager, FunctionsMayScheduleWork)
{
    auto manager = lightManager();
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const std::string &what) {
        std::lock_guard<std::mutex> g(m);
        order.push_back(what);
    };
    std::shared_ptr<task_manager::Task> child =
        manager->createTask([&] { note("child"); return false; }, nanoseconds(0));
    auto parent = manager->createTask(
        [&] {
            note("parent");
            manager->post([&] { note("posted"); });      // queued behind this run
            child->start(nanoseconds(0));                 // and this one next
            manager->createOneShotTask([&] { note("one-shot"); return false; }, milliseconds(20));
            return false;
        },
        nanoseconds(0));
    parent->start(nanoseconds(0));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return order.size() == 4;
    }));
    // The posted job and the child's run queue behind the parent in that order, and the one-shot
    // comes last because of its 20 ms delay.
    EXPECT_EQ(order, (std::vector<std::string>{"parent", "posted", "child", "one-shot"}));
}

TEST(TaskManager, PeriodicTasksOfManyManagersShareThePool)
{
    task_manager::initThreadPools();
    constexpr int kManagers = 12;
    std::vector<std::shared_ptr<task_manager::Manager>> managers;
    std::vector<std::shared_ptr<task_manager::Task>> tasks;
    std::atomic<int> runs[kManagers] = {};
    for (int i = 0; i < kManagers; ++i) {
        // Managers alternate between pools 0 and 1.
        managers.push_back(task_manager::createManager(i % 2));
        // Each task ends on its fifth run, when ++runs[i] reaches 5, with periods of 2 to 4 ms.
        tasks.push_back(managers.back()->createTask([&runs, i] { return ++runs[i] < 5; },
                                                    milliseconds(2 + i % 3)));
        // Odd managers start after 1 ms and even ones at once.
        tasks.back()->start(i % 2 ? milliseconds(1) : nanoseconds(0));
    }
    for (int i = 0; i < kManagers; ++i)
        ASSERT_TRUE(waitUntil([&] { return runs[i] == 5; })) << i;
    std::this_thread::sleep_for(milliseconds(30));
    for (int i = 0; i < kManagers; ++i)
        EXPECT_EQ(runs[i], 5) << i;
    // Managers go while their timers may still be armed.
    managers.clear();
}

TEST(TaskManager, PostedJobsRunInOrder)
{
    auto manager = lightManager();
    std::mutex m;
    std::vector<int> order;
    for (int i = 0; i < 300; ++i)
        manager->post([&, i] {
            std::lock_guard<std::mutex> g(m);
            order.push_back(i);
        });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return order.size() == 300;
    }));
    // ASSERT stops at the first position that is out of order.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(TaskManager, DueTasksRunInTimetableOrder)
{
    auto manager = lightManager();
    Gate gate;
    manager->post([&] { gate.arrive(); gate.wait(); });
    ASSERT_TRUE(waitUntil([&] { return gate.arrived.load(); }));
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const char *name) {
        return [&, name] {
            std::lock_guard<std::mutex> g(m);
            order.push_back(name);
            return false;
        };
    };
    std::vector<std::shared_ptr<task_manager::Task>> tasks;
    // "10a" and "10b" get the same delay, so "10b" is due no earlier; the
    // others are due 30 ms apart after them.
    const auto base = steady_clock::now() + milliseconds(100);
    // Gives the delay from now to base plus ms, taken at each start, so the time spent making
    // tasks does not move the due times.
    auto until = [&](int ms) {
        return duration_cast<nanoseconds>(base + milliseconds(ms) - steady_clock::now());
    };
    const std::pair<const char *, int> plan[] = {{"30", 60}, {"20", 30}};
    for (const auto &p : plan) {
        tasks.push_back(manager->createTask(record(p.first), nanoseconds(0)));
        tasks.back()->start(until(p.second));
    }
    for (const char *name : {"10a", "10b"}) {
        tasks.push_back(manager->createTask(record(name), nanoseconds(0)));
        // Both are due 40 ms after their start, before base, which lies about 100 ms after now.
        tasks.back()->start(milliseconds(40));
    }
    // The one-shot is due at base itself.
    manager->createOneShotTask(record("15"), until(0));
    std::this_thread::sleep_for(milliseconds(200));  // all due while the queue is held
    gate.open();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return order.size() == 5;
    }));
    // Traced: 10a and 10b are due at about 40 ms, 15 at about 100, 20 at about 130 and 30 at about
    // 160, all before the gate opens at about 200.
    EXPECT_EQ(order, (std::vector<std::string>{"10a", "10b", "15", "20", "30"}));
}

TEST(TaskManager, ConcurrentSchedulingLosesNoWakeUp)
{
    auto manager = lightManager();
    constexpr int kThreads = 4, kTasks = 60;
    std::atomic<int> runs{0};
    // Each thread has its own vector, so no lock is needed while tasks are added.
    std::vector<std::shared_ptr<task_manager::Task>> tasks[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                auto task = manager->createTask([&] { ++runs; return false; }, nanoseconds(0));
                // Later tasks often get earlier times than the armed one.
                task->start(milliseconds((i * 7 + t * 3) % 25 + 1));
                // The vector keeps every task alive, since dropping the last handle would end it.
                tasks[t].push_back(task);
                if (i % 10 == 0)
                    tasks[t].front()->stop(false);  // stops re-arm too
            }
        });
    for (auto &t : threads)
        t.join();
    // Every task started after its first stop runs; the first of each thread
    // may have been taken off the timetable before it ran.
    ASSERT_TRUE(waitUntil([&] { return runs >= kThreads * (kTasks - 1); }, seconds(20)));
}

TEST(TaskManager, ExceptionsAreLoggedAndTheProgramGoesOn)
{
    testsupport::TempDir dir;
    {
        auto &logger = utils::Logger::instance();
        // Every open, read and close of the logger here happens under its own lock.
        std::lock_guard<std::mutex> g(logger.lock());
        logger.open(dir.path(), std::ios_base::out);
        ASSERT_TRUE(logger.isOpen());
    }
    auto manager = lightManager();
    std::atomic<int> runs{0};
    auto thrower = manager->createTask(
        [&]() -> bool {
            ++runs;
            // There is no return: the exception is the only way out of a run.
            throw std::runtime_error("polling failed");
        },
        milliseconds(5));
    thrower->start(nanoseconds(0));
    manager->post([] { throw 42; });
    std::atomic<bool> after{false};
    manager->post([&] { after = true; });
    // This is posted to the light pool directly, outside any manager, so after does not order it;
    // the log is polled for it below.
    task_manager::post(task_manager::LightPool, [] { throw std::logic_error("direct"); });
    ASSERT_TRUE(waitUntil([&] { return after.load(); }));
    std::this_thread::sleep_for(milliseconds(40));
    // 40 ms is eight periods, yet the task did not run again after throwing.
    EXPECT_EQ(runs, 1);  // a throwing run ends the task like false
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(utils::Logger::instance().lock());
        return testsupport::readFile(utils::Logger::instance().path()).find("direct") != std::string::npos;
    }));
    std::string log;
    {
        auto &logger = utils::Logger::instance();
        std::lock_guard<std::mutex> g(logger.lock());
        log = testsupport::readFile(logger.path());
        logger.close();
    }
    // Each of the three throws left its own line: a task exception, a posted non-standard
    // exception and a direct post's standard exception.
    EXPECT_NE(log.find("A task function threw an exception: polling failed"), std::string::npos) << log;
    EXPECT_NE(log.find("A posted function threw an unknown exception"), std::string::npos) << log;
    EXPECT_NE(log.find("A posted function threw an exception: direct"), std::string::npos) << log;
    // The manager still works.
    thrower->start(nanoseconds(0));
    // start after a throw runs the task again.
    ASSERT_TRUE(waitUntil([&] { return runs == 2; }));
}

// Run as a program of its own by the next test.
TEST(TaskManager, ExitChild)
{
    // Without the variable the test is skipped, so an ordinary run of the suite passes it.
    if (!std::getenv("KESTROVA_TASK_EXIT_CHILD"))
        GTEST_SKIP() << "runs only as the child of ExitIsNotHeldByPendingTimers";
    task_manager::initThreadPools();
    managerLeftAtExit = task_manager::createManager(task_manager::LightPool);
    // A periodic task that is still scheduled when the pools go.
    taskLeftAtExit = managerLeftAtExit->createTask([] { return true; }, milliseconds(50));
    taskLeftAtExit->start(nanoseconds(0));
    // Pool index 1, which the bad-index test shows to be valid.
    managerNeverReleased = new std::shared_ptr<task_manager::Manager>(task_manager::createManager(1));
    (*managerNeverReleased)->createOneShotTask([] { return true; }, hours(1));
    // Lets the periodic task run a few times before the test returns with all of this still
    // scheduled.
    std::this_thread::sleep_for(milliseconds(120));
}

TEST(TaskManager, ExitIsNotHeldByPendingTimers)
{
    const auto start = steady_clock::now();
    int code = -1;
    // Runs this same executable through /proc/<pid>/exe with only ExitChild selected and the
    // variable set. stderr is merged into the captured output.
    const std::string out = testsupport::runShell(
        "KESTROVA_TASK_EXIT_CHILD=1 /proc/" + std::to_string(getpid()) +
            "/exe --gtest_filter=TaskManager.ExitChild 2>&1",
        &code);
    // Exit code 0 and the PASSED line show that the child reached the end of its exit.
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    // If the child's one-hour timer held the exit, the child would run far past this bound.
    EXPECT_LT(steady_clock::now() - start, seconds(20));
}
