// test-labels: tsan
#include "foundation/tasks/ASIOThreadPool.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono;
using testsupport::waitUntil;
using zr::ASIOThreadPool;

namespace {

// Reads the names of the process's current threads and keeps those with the given prefix. A
// multiset keeps duplicates, so two workers with one name show up as a mismatch.
std::multiset<std::string> namesStartingWith(const std::string &prefix)
{
    std::multiset<std::string> out;
    for (const auto &n : testsupport::threadNames())
        if (n.compare(0, prefix.size(), prefix) == 0)
            out.insert(n);
    return out;
}

// For example ("light pool", 3) gives "light pool 0", "light pool 1" and "light pool 2".
std::multiset<std::string> expectedNames(const std::string &base, unsigned count)
{
    std::multiset<std::string> out;
    for (unsigned i = 0; i < count; ++i)
        out.insert(base + " " + std::to_string(i));
    return out;
}

// Counts worker starts and stops through the pool's hooks and records the name each worker has
// when it starts.
class HookedPool : public ASIOThreadPool {
public:
    using ASIOThreadPool::ASIOThreadPool;
    // Stopping in the derived destructor joins the workers while this object's counters and set
    // still exist, so onThreadStop never reaches destroyed members.
    ~HookedPool() override { Stop(); }
    std::atomic<int> started{0}, stopped{0};
    std::mutex mutex;
    std::set<std::string> startNames;

protected:
    void onThreadStart() override
    {
        ++started;
        // Linux thread names hold at most 15 characters plus the terminator, and
        // pthread_getname_np needs a buffer of at least 16 bytes.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Workers start concurrently and std::set is not safe for concurrent inserts, so the
        // inserts are serialized.
        std::lock_guard<std::mutex> g(mutex);
        startNames.insert(name);
    }
    void onThreadStop() override { ++stopped; }
};

} // namespace

TEST(ASIOThreadPool, ThreadCountResolution)
{
    // A nonzero request wins; otherwise the hardware count is used, and 1 when that is 0 too. For
    // example {3, 64} gives 3 and {0, 16} gives 16.
    struct Row { unsigned requested, hardware, expected; };
    const Row rows[] = {
        {0, 0, 1},  // a pool always has a thread
        {0, 1, 1}, {0, 4, 4}, {0, 16, 16}, {3, 0, 3}, {3, 64, 3}, {1, 1, 1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ASIOThreadPool::resolveThreadCount(r.requested, r.hardware), r.expected)
            << r.requested << " " << r.hardware;
    const unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(ASIOThreadPool(0, "x").threadCount(), hw == 0 ? 1u : hw);
    // An empty pool name falls back to "ASIO".
    EXPECT_EQ(ASIOThreadPool(5, "").name(), "ASIO");
}

TEST(ASIOThreadPool, ThreadNameTable)
{
    struct Row { const char *pool; unsigned count, index; const char *name; };
    // The base is cut to 15 characters minus the space minus the digits of count, so every name in
    // a pool shares one prefix. Count 12 has two digits and leaves 12 characters, count 100 leaves
    // 11, and "heavy pool 10" fits uncut.
    const Row rows[] = {
        {"light pool", 8, 7, "light pool 7"},
        {"ASIO", 12, 11, "ASIO 11"},
        {"abcdefghijklmnopqrst", 12, 11, "abcdefghijkl 11"},
        {"abcdefghijklmnopqrst", 9, 0, "abcdefghijklm 0"},
        {"abcdefghijklmnopqrst", 100, 99, "abcdefghijk 99"},
        {"heavy pool", 11, 10, "heavy pool 10"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ASIOThreadPool::threadName(r.pool, r.count, r.index), r.name);
}

TEST(ASIOThreadPool, WorkersCarryTheirNames)
{
    struct Row { const char *pool; unsigned count; const char *base; };
    const Row rows[] = {
        {"light pool", 8, "light pool"},
        {"", 12, "ASIO"},
        {"abcdefghijklmnopqrst", 12, "abcdefghijkl"},
    };
    for (const auto &r : rows) {
        HookedPool pool(r.count, r.pool);
        pool.Start();
        // Names are read only after every worker has started, since each worker names itself as it
        // starts.
        ASSERT_TRUE(waitUntil([&] { return pool.started == static_cast<int>(r.count); }));
        EXPECT_EQ(namesStartingWith(std::string(r.base) + " "), expectedNames(r.base, r.count))
            << r.pool;
        pool.Stop();
        // Stop returns only after the stop hook has run on every worker, and afterwards no thread
        // with the prefix is left, so Stop joins its workers.
        EXPECT_EQ(pool.stopped, static_cast<int>(r.count));
        EXPECT_TRUE(namesStartingWith(std::string(r.base) + " ").empty());
    }
}

TEST(ASIOThreadPool, HandlersRunConcurrentlyOnAllWorkers)
{
    HookedPool pool(4, "par");
    pool.Start();
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i)
        boost::asio::post(pool.ioContext(), [&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::unique_lock<std::mutex> lk(m);
            seen.insert(name);
            ++arrived;
            cv.notify_all();
            // Every handler waits for all four: only possible in parallel.
            cv.wait_for(lk, seconds(10), [&] { return arrived == 4; });
        });
    pool.Stop();
    EXPECT_EQ(arrived, 4);
    EXPECT_EQ(seen, (std::set<std::string>{"par 0", "par 1", "par 2", "par 3"}));
    // The handlers' thread names match the names the start hook saw, so they ran on the pool's own
    // workers.
    EXPECT_EQ(seen, pool.startNames);
}

TEST(ASIOThreadPool, StopRunsOutstandingWorkFirst)
{
    ASIOThreadPool pool(2, "drain");
    pool.Start();
    std::atomic<int> ran{0};
    boost::asio::steady_timer timer(pool.ioContext(), milliseconds(50));
    // A nonzero error code would mean the wait was cancelled, so only a timer that expired
    // normally is counted.
    timer.async_wait([&](const boost::system::error_code &ec) {
        if (!ec)
            ++ran;
    });
    for (int i = 0; i < 100; ++i)
        boost::asio::post(pool.ioContext(), [&] { ++ran; });
    pool.Stop();
    // The total is 100 posts plus the 50 ms timer: Stop waited for both before returning.
    EXPECT_EQ(ran, 101);
}

TEST(ASIOThreadPool, StopAndStartAgain)
{
    HookedPool pool(3, "again");
    pool.Stop();  // before Start: nothing
    pool.Start();
    ASSERT_TRUE(waitUntil([&] { return pool.started == 3; }));
    pool.Stop();
    pool.Stop();  // twice: nothing
    EXPECT_EQ(pool.stopped, 3);
    pool.Start();  // indexes from 0 again
    // started keeps counting across runs, hence 3 and then 6.
    ASSERT_TRUE(waitUntil([&] { return pool.started == 6; }));
    // Each name appears once, so the second Start reused indexes 0 to 2 and the first run's
    // threads are gone.
    EXPECT_EQ(namesStartingWith("again "), expectedNames("again", 3));
    std::atomic<bool> ran{false};
    boost::asio::post(pool.ioContext(), [&] { ran = true; });
    pool.Stop();
    EXPECT_TRUE(ran);
    EXPECT_EQ(pool.stopped, 6);
}

TEST(ASIOThreadPool, PendingTimerDoesNotHoldStop)
{
    auto pool = std::make_unique<ASIOThreadPool>(2, "bounded");
    // Stop waits at most this long for work that is still pending.
    pool->setStopGrace(milliseconds(50));
    pool->Start();
    auto context = pool->sharedIoContext();
    std::atomic<bool> fired{false};
    {
        auto timer = std::make_shared<boost::asio::steady_timer>(*context, hours(1));
        // The handler holds its own timer, so the one-hour wait stays pending after this scope
        // ends.
        timer->async_wait([&fired, timer](const boost::system::error_code &) { fired = true; });
    }
    const auto start = steady_clock::now();
    pool->Stop();
    // This bound is far below the one-hour timer, so Stop gave up after the grace instead of
    // waiting for the timer.
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_FALSE(fired);
    // The destructor is bounded as well; the io_context outlives the pool
    // while someone holds it, and its waiting handler never runs.
    pool->Start();
    pool.reset();
    EXPECT_FALSE(fired);
    // Dropping the last holder destroys the io_context while the handler is still unrun.
    context.reset();
    EXPECT_FALSE(fired);
}

TEST(ASIOThreadPool, DestructorStopsAndJoins)
{
    std::atomic<int> ran{0};
    {
        HookedPool pool(2, "dtor");
        pool.Start();
        for (int i = 0; i < 10; ++i)
            boost::asio::post(pool.ioContext(), [&] { ++ran; });
    }
    // The destructor ran all ten posted handlers and joined the workers before the scope ended.
    EXPECT_EQ(ran, 10);
    EXPECT_TRUE(namesStartingWith("dtor ").empty());
}
