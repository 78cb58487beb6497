// test-labels: tsan
#include "foundation/tasks/RandomEnginePool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using zr::RandomEnginePool;

namespace {

// The amount the pool's seeding counter moves per seeding, as seedings assumes.
constexpr uint32_t kStep = 0x5A06722Fu;

// Steps forward from before until the counter value is met and returns the number of steps, or ~0u
// if 1000 steps never reach it. The odd step makes every value within those steps distinct modulo
// 2^32, so the answer is unique.
unsigned seedings(const RandomEnginePool &pool, uint32_t before)
{
    // The counter advances by a fixed odd step per seeding.
    uint32_t value = before;
    for (unsigned n = 0; n < 1000; ++n, value += kStep)
        if (value == pool.seedingCounter())
            return n;
    return ~0u;
}

} // namespace

// Nine handles are live at once, so each needs a freshly seeded engine. On release the cache keeps
// eight and deletes the ninth.
TEST(RandomEnginePool, NineHandlesLeaveEightCached)
{
    RandomEnginePool pool;
    const uint32_t start = pool.seedingCounter();
    EXPECT_EQ(start, 0u);
    {
        std::vector<RandomEnginePool::Handle> handles;
        for (int i = 0; i < 9; ++i)
            handles.push_back(pool.acquire());
        EXPECT_EQ(seedings(pool, start), 9u);
        EXPECT_EQ(pool.cachedCount(), 0u);
        std::set<RandomEnginePool::Engine *> distinct;
        for (auto &h : handles)
            distinct.insert(&h.engine());
        // Live handles never share an engine.
        EXPECT_EQ(distinct.size(), 9u);
    }
    EXPECT_EQ(pool.cachedCount(), 8u);  // the ninth was deleted

    const uint32_t afterNine = pool.seedingCounter();
    {
        std::vector<RandomEnginePool::Handle> handles;
        for (int i = 0; i < 8; ++i)
            handles.push_back(pool.acquire());
        // The eight cached engines are handed out without any new seeding, and the ninth
        // acquisition seeds exactly one.
        EXPECT_EQ(pool.seedingCounter(), afterNine);  // all from the cache
        EXPECT_EQ(pool.cachedCount(), 0u);
        handles.push_back(pool.acquire());
        EXPECT_EQ(seedings(pool, afterNine), 1u);
    }
    EXPECT_EQ(pool.cachedCount(), 8u);
}

TEST(RandomEnginePool, EnginesAreSeededDifferently)
{
    RandomEnginePool pool;
    std::vector<RandomEnginePool::Handle> handles;
    std::set<uint32_t> firsts;
    for (int i = 0; i < 8; ++i) {
        handles.push_back(pool.acquire());
        // The handle's call operator draws from its engine, so eight distinct first values show
        // eight different seeds.
        firsts.insert(handles.back()());
    }
    EXPECT_EQ(firsts.size(), 8u);
    std::uniform_int_distribution<unsigned> full;
    (void)full(handles[0].engine());
}

TEST(RandomEnginePool, MovedHandleReleasesOnce)
{
    RandomEnginePool pool;
    {
        RandomEnginePool::Handle a = pool.acquire();
        // a is now moved-from and releases nothing.
        RandomEnginePool::Handle b = std::move(a);
        RandomEnginePool::Handle c = pool.acquire();
        c = std::move(b);  // c's first engine goes back now
        EXPECT_EQ(pool.cachedCount(), 1u);
    }
    // c returns a's engine when it leaves scope; the moved-from a and b add nothing, so the total
    // is 2.
    EXPECT_EQ(pool.cachedCount(), 2u);
}

TEST(RandomEnginePool, AfterExitOnlySlotZeroIsUsed)
{
    auto pool = std::make_unique<RandomEnginePool>();
    RandomEnginePool::Handle a = pool->acquire();
    RandomEnginePool::Handle b = pool->acquire();
    RandomEnginePool::Handle c = pool->acquire();
    { auto d = pool->acquire(); }
    // a, b and c are still held; only d's engine was returned.
    EXPECT_EQ(pool->cachedCount(), 1u);
    // The exit handler empties every slot.
    pool->shutdown();
    EXPECT_EQ(pool->cachedCount(), 0u);
    { RandomEnginePool::Handle moved = std::move(a); }
    // After shutdown the first returned engine fills slot 0.
    EXPECT_EQ(pool->cachedCount(), 1u);
    { RandomEnginePool::Handle moved = std::move(b); }  // slot 0 taken: deleted
    EXPECT_EQ(pool->cachedCount(), 1u);
    { RandomEnginePool::Handle moved = pool->acquire(); }  // slot 0 is still served
    // acquire takes slot 0's engine and the release puts it back there.
    EXPECT_EQ(pool->cachedCount(), 1u);
    { RandomEnginePool::Handle moved = std::move(c); }
    // c finds slot 0 taken, so its engine is deleted like b's.
    EXPECT_EQ(pool->cachedCount(), 1u);
}

TEST(RandomEnginePool, ThreadsNeverShareAnEngine)
{
    // This is the process-wide pool, shared with other code, so the cache count below can only be
    // bounded.
    RandomEnginePool &pool = RandomEnginePool::instance();
    std::mutex inUseMutex;
    std::set<RandomEnginePool::Engine *> inUse;
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                RandomEnginePool::Handle h = pool.acquire();
                {
                    std::lock_guard<std::mutex> g(inUseMutex);
                    // A failed insert means another thread holds the same engine right now.
                    if (!inUse.insert(&h.engine()).second)
                        clash = true;
                }
                std::uniform_int_distribution<unsigned> d;
                for (int k = 0; k < 10; ++k)
                    (void)d(h.engine());
                std::lock_guard<std::mutex> g(inUseMutex);
                inUse.erase(&h.engine());
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(clash);
    // At most eight engines stay cached, and at least one was returned.
    EXPECT_LE(pool.cachedCount(), 8u);
    EXPECT_GE(pool.cachedCount(), 1u);
}
