// zr::RandomEnginePool: a lock-free cache of up to eight seeded std::mt19937
// engines, so that any thread can draw random numbers without sharing an
// engine and without seeding a new one each time.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>

namespace zr {

class RandomEnginePool {
public:
    using Engine = std::mt19937;
    static constexpr unsigned kSlots = 8;

    // Owns one engine and gives it back to its pool when destroyed. Not to be
    // shared between threads.
    class Handle {
    public:
        Handle(Handle &&other) noexcept : pool(other.pool), held(other.held) { other.held = nullptr; }
        Handle &operator=(Handle &&other) noexcept;
        Handle(const Handle &) = delete;
        Handle &operator=(const Handle &) = delete;
        ~Handle();

        Engine &engine() { return *held; }
        Engine &operator*() { return *held; }
        Engine *operator->() { return held; }
        Engine::result_type operator()() { return (*held)(); }

    private:
        friend class RandomEnginePool;
        Handle(RandomEnginePool *owner, Engine *engine) : pool(owner), held(engine) {}
        RandomEnginePool *pool;
        Engine *held;
    };

    constexpr RandomEnginePool() = default;
    // The exit handler of the process-wide pool: no slot is used any more
    // beyond slot 0, and the cached engines are deleted.
    ~RandomEnginePool();
    RandomEnginePool(const RandomEnginePool &) = delete;
    RandomEnginePool &operator=(const RandomEnginePool &) = delete;

    // The process-wide pool.
    static RandomEnginePool &instance();

    Handle acquire();
    void release(Engine *engine);

    // The exit handler (run by the destructor): from then on only slot 0 is
    // used, and the engines cached so far are deleted.
    void shutdown();

    // Inspection: engines now cached, and the seeding counter.
    unsigned cachedCount() const;
    uint32_t seedingCounter() const { return seedCounter.load(std::memory_order_relaxed); }

private:
    Engine *newEngine();

    std::atomic<uint32_t> slotCount{kSlots};
    Engine *const empty = nullptr;
    alignas(64) std::atomic<Engine *> slots[kSlots] = {};
    alignas(64) std::atomic<uint32_t> seedCounter{0};
};

} // namespace zr
