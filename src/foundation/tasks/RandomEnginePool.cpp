/*
 * Caches seeded mt19937 engines in a fixed array of atomic slots, so threads reuse them instead of
 * seeding one each time. acquire empties slot 0 first, then scans the other slots up to slotCount,
 * and seeds a fresh engine only when it finds none. The returned Handle gives its engine back
 * through release when it is destroyed or move-assigned over. release pushes the engine into slot
 * 0 and carries each displaced engine one slot down, deleting whatever is left in hand. Once
 * shutdown has set slotCount to 0, acquire and release touch only slot 0.
 */
#include "foundation/tasks/RandomEnginePool.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace zr {

namespace {

// Constant-initialised: usable by any static constructor, and its memory
// stays valid for handles released after its exit handler ran.
RandomEnginePool processPool;

} // namespace

RandomEnginePool &RandomEnginePool::instance()
{
    return processPool;
}

RandomEnginePool::Handle &RandomEnginePool::Handle::operator=(Handle &&other) noexcept
{
    // Without this check, self-assignment would release the engine and then null the handle's own
    // pointer.
    if (this != &other) {
        if (held)
            pool->release(held);
        pool = other.pool;
        held = other.held;
        other.held = nullptr;
    }
    return *this;
}

RandomEnginePool::Handle::~Handle()
{
    if (held)
        pool->release(held);
}

RandomEnginePool::~RandomEnginePool()
{
    shutdown();
}

void RandomEnginePool::shutdown()
{
    slotCount.store(0, std::memory_order_relaxed);
    for (auto &slot : slots)
        delete slot.exchange(empty, std::memory_order_acq_rel);
}

RandomEnginePool::Handle RandomEnginePool::acquire()
{
    Engine *engine = slots[0].exchange(empty, std::memory_order_acquire);
    if (engine == empty) {
        const unsigned n = std::min(slotCount.load(std::memory_order_relaxed), kSlots);
        for (unsigned i = 1; i < n && engine == empty; ++i)
            engine = slots[i].exchange(empty, std::memory_order_acquire);
    }
    if (engine == empty)
        engine = newEngine();
    return Handle(this, engine);
}

void RandomEnginePool::release(Engine *engine)
{
    if (engine == empty)
        return;
    Engine *inHand = slots[0].exchange(engine, std::memory_order_acq_rel);
    const unsigned n = std::min(slotCount.load(std::memory_order_relaxed), kSlots);
    // With all eight slots full, releasing E puts E in slot 0, the old slot 0 engine in slot 1,
    // and so on; the old slot 7 engine reaches the delete below.
    for (unsigned i = 1; i < n && inHand != empty; ++i)
        inHand = slots[i].exchange(inHand, std::memory_order_acq_rel);
    delete inHand;
}

unsigned RandomEnginePool::cachedCount() const
{
    unsigned n = 0;
    for (const auto &slot : slots)
        if (slot.load(std::memory_order_relaxed) != empty)
            ++n;
    return n;
}

RandomEnginePool::Engine *RandomEnginePool::newEngine()
{
    std::random_device device("default");
    uint32_t words[8];
    for (int i = 0; i < 4; ++i)
        words[i] = static_cast<uint32_t>(device());
    words[4] = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    words[5] = static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    // The members' 64-byte alignment leaves the low six address bits zero, so the division removes
    // them.
    words[6] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) / 64);
    words[7] = seedCounter.fetch_add(0x5A06722Fu, std::memory_order_relaxed);
    std::seed_seq seq(std::begin(words), std::end(words));
    return new Engine(seq);
}

} // namespace zr
