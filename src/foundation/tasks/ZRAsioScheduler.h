// ZRAsioScheduler: runs task objects after a delay on one of its thread
// pools, keeps them registered by id so that they can be run again later
// (periodic work reschedules itself), and lets callers cancel or remove them.
// One steady timer serves all tasks: due times wait in one ordered table and
// each expiry hands every due task to its pool. ZRPellerScheduler has two
// pools, "PellUrgent" (index 0) and "PellRoutine" (index 1).
#pragma once

#include "foundation/tasks/ASIOThreadPool.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class ZRScheduledTask {
public:
    virtual ~ZRScheduledTask() = default;
    virtual void run() = 0;
};

class ZRAsioScheduler {
public:
    // One pool of that many threads and that name (pool 0); not started yet.
    ZRAsioScheduler(unsigned threads, std::string_view name);
    // Cancels the timer, forgets every task and due time, then stops and
    // joins the pools. A task that is running is waited for.
    virtual ~ZRAsioScheduler();
    ZRAsioScheduler(const ZRAsioScheduler &) = delete;
    ZRAsioScheduler &operator=(const ZRAsioScheduler &) = delete;

    // Starts every pool in index order.
    void start();

    // Registers the task and runs it after delayMs on the pool of that index.
    // Returns its id (from 1 up); 0 when the pool index is out of range (the
    // task is then destroyed).
    std::uint64_t schedule(std::uint8_t poolIndex, bool repeatable, std::uint64_t delayMs,
                           std::unique_ptr<ZRScheduledTask> task);
    // Gives a registered task a new due time delayMs from now (dropping its
    // pending due times first when removePending is set) and clears a cancel.
    bool reschedule(std::uint64_t id, std::uint64_t delayMs, bool removePending);
    // Marks the task cancelled: its runners skip run(). Waits for a run()
    // that is under way on another thread.
    bool cancel(std::uint64_t id);
    // Forgets the task (and cancels it when asked).
    bool remove(std::uint64_t id, bool cancel);
    std::size_t taskCount() const;
    std::size_t poolCount() const { return pools.size(); }

protected:
    void addPool(unsigned threads, std::string_view name);

private:
    struct Work {
        std::unique_ptr<ZRScheduledTask> task;
        std::uint64_t id = 0;
        bool repeatable = false;
        std::atomic<bool> cancelled{false};
        std::uint8_t poolIndex = 0;
        std::atomic<bool> done{false};
        std::recursive_mutex mutex; // held while run() executes and while cancelling
    };

    static std::uint64_t monotonicMs();
    // Both called with dueMutex held: the timer is only touched under it.
    void armTimerLocked(std::int64_t ms);
    void onTimer(const boost::system::error_code &error);
    void post(const std::weak_ptr<Work> &work);
    void purge();

    std::vector<std::unique_ptr<zr::ASIOThreadPool>> pools;
    boost::asio::steady_timer timer;

    mutable std::mutex tasksMutex;
    std::map<std::uint64_t, std::shared_ptr<Work>> tasks;

    std::mutex dueMutex;
    struct Due {
        std::uint64_t id;
        std::weak_ptr<Work> work;
    };
    std::multimap<std::uint64_t, Due> dueTimes;
    bool stopping = false; // set under dueMutex by the destructor

    std::atomic<std::uint64_t> idCounter{0};
};

class ZRPellerScheduler : public ZRAsioScheduler {
public:
    explicit ZRPellerScheduler(unsigned threads);
};
