/*
 * Runs scheduled tasks on one or more ASIO pools, with a single steady_timer on pool 0's
 * io_context. schedule stores each task as a shared Work in the id map and adds a weak due entry
 * keyed by monotonic milliseconds. The timer handler takes the due entries, re-arms for the next
 * one and posts each entry to its Work's pool. There Runner runs the task under the Work's mutex
 * unless it is cancelled, then marks the Work done. purge drops done Works that are not
 * repeatable, while scheduling a repeatable Work again is left to reschedule.
 */
#include "foundation/tasks/ZRAsioScheduler.h"

#include "foundation/log/ZRLog.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>
#include <time.h>

namespace {

// Runs the task of one due entry unless the Work is gone or cancelled.
struct Runner {
    template <typename WorkPtr>
    static void run(const WorkPtr &weak)
    {
        auto work = weak.lock();
        if (!work)
            return;
        {
            // This is the same recursive mutex that cancel and remove take, so a cancel waits for
            // a run in progress and a task may cancel itself from run.
            std::lock_guard<std::recursive_mutex> lock(work->mutex);
            if (!work->cancelled.load()) {
                try {
                    work->task->run();
                } catch (const std::exception &e) {
                    ZR_LOG_RAW("scheduled task %llu failed: %s",
                               static_cast<unsigned long long>(work->id), e.what());
                } catch (...) {
                    ZR_LOG_RAW("scheduled task %llu failed: unknown exception",
                               static_cast<unsigned long long>(work->id));
                }
            }
        }
        // Done is set even after a cancelled or failed run, so purge may drop the Work.
        work->done.store(true);
    }
};

} // namespace

ZRAsioScheduler::ZRAsioScheduler(unsigned threads, std::string_view name)
    : pools([&] {
          std::vector<std::unique_ptr<zr::ASIOThreadPool>> v;
          v.push_back(std::make_unique<zr::ASIOThreadPool>(threads, name));
          return v;
      }()),
      timer(pools.front()->ioContext())
{
}

ZRAsioScheduler::~ZRAsioScheduler()
{
    std::size_t waits = 0;
    std::size_t times = 0;
    {
        std::lock_guard<std::mutex> lock(dueMutex);
        // With stopping set, schedule and reschedule add no more due entries.
        stopping = true;
        waits = timer.cancel();
        times = dueTimes.size();
        dueTimes.clear();
    }
    std::map<std::uint64_t, std::shared_ptr<Work>> forgotten;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        forgotten.swap(tasks);
    }
    const std::size_t taskTotal = forgotten.size();
    // Tasks are destroyed outside the lock: a task's destructor may call us.
    forgotten.clear();
    ZR_LOG_RAW("cancelled %d pending waits, times %d , tasks %d", static_cast<int>(waits),
               static_cast<int>(times), static_cast<int>(taskTotal));
    for (auto &pool : pools)
        pool->Stop();
}

void ZRAsioScheduler::addPool(unsigned threads, std::string_view name)
{
    // Pool indexes follow the order in which pools are added; a pool added after start is not
    // started by that call.
    pools.push_back(std::make_unique<zr::ASIOThreadPool>(threads, name));
}

void ZRAsioScheduler::start()
{
    for (auto &pool : pools)
        pool->Start();
}

std::uint64_t ZRAsioScheduler::monotonicMs()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t ZRAsioScheduler::schedule(std::uint8_t poolIndex, bool repeatable, std::uint64_t delayMs,
                                        std::unique_ptr<ZRScheduledTask> task)
{
    if (poolIndex >= pools.size() || !task)
        return 0;
    const std::uint64_t now = monotonicMs();
    const std::uint64_t id = ++idCounter;
    auto work = std::make_shared<Work>();
    work->task = std::move(task);
    work->id = id;
    work->repeatable = repeatable;
    work->poolIndex = poolIndex;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        tasks.emplace(id, work);
    }
    {
        std::lock_guard<std::mutex> lock(dueMutex);
        // While stopping, the task is still stored and gets an id, but it never gets a due entry.
        if (stopping)
            return id;
        dueTimes.emplace(now + delayMs, Due{id, work}); // equal times keep their order
        // A zero delay fires the timer at once; onTimer then posts whatever is due and re-arms for
        // the real gap.
        armTimerLocked(0);
    }
    return id;
}

bool ZRAsioScheduler::reschedule(std::uint64_t id, std::uint64_t delayMs, bool removePending)
{
    std::weak_ptr<Work> weak;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        const auto it = tasks.find(id);
        if (it == tasks.end())
            return false;
        weak = it->second;
    }
    auto work = weak.lock();
    if (!work)
        return false;
    std::lock_guard<std::mutex> lock(dueMutex);
    if (stopping)
        return false;
    if (removePending) {
        // This removes every pending entry for this id, not just the earliest.
        for (auto it = dueTimes.begin(); it != dueTimes.end();) {
            if (it->second.id == id)
                it = dueTimes.erase(it);
            else
                ++it;
        }
    }
    work->cancelled.store(false);
    dueTimes.emplace(monotonicMs() + delayMs, Due{id, weak});
    armTimerLocked(0);
    return true;
}

bool ZRAsioScheduler::cancel(std::uint64_t id)
{
    std::shared_ptr<Work> work;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        const auto it = tasks.find(id);
        if (it == tasks.end())
            return false;
        work = it->second;
    }
    // Taking the Work's mutex makes cancel return only after any run in progress ends; the due
    // entries stay, and their runs are skipped until reschedule clears the mark.
    std::lock_guard<std::recursive_mutex> lock(work->mutex);
    work->cancelled.store(true);
    return true;
}

bool ZRAsioScheduler::remove(std::uint64_t id, bool cancelToo)
{
    std::shared_ptr<Work> work;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        const auto it = tasks.find(id);
        if (it == tasks.end())
            return false;
        work = std::move(it->second);
        // Due entries hold only weak references, so once this local goes out of scope the Work may
        // be destroyed and its entries skipped.
        tasks.erase(it);
    }
    if (cancelToo) {
        std::lock_guard<std::recursive_mutex> lock(work->mutex);
        work->cancelled.store(true);
    }
    return true;
}

std::size_t ZRAsioScheduler::taskCount() const
{
    std::lock_guard<std::mutex> lock(tasksMutex);
    return tasks.size();
}

void ZRAsioScheduler::armTimerLocked(std::int64_t ms)
{
    using Clock = boost::asio::steady_timer::clock_type;
    timer.cancel();
    const auto now = Clock::now();
    // This is the time left until the clock's maximum; a longer delay saturates there instead of
    // overflowing now + delay.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    const auto delay = std::chrono::milliseconds(ms < 0 ? 0 : ms);
    timer.expires_at(delay >= limit ? Clock::time_point::max() : now + delay);
    timer.async_wait([this](const boost::system::error_code &error) { onTimer(error); });
}

void ZRAsioScheduler::onTimer(const boost::system::error_code &error)
{
    // A cancelled wait ends with operation_aborted; any error skips this round.
    if (error)
        return;
    const std::uint64_t now = monotonicMs();
    std::vector<std::weak_ptr<Work>> due;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(dueMutex);
        auto it = dueTimes.begin();
        while (it != dueTimes.end() && it->first <= now) {
            due.push_back(std::move(it->second.work));
            it = dueTimes.erase(it);
        }
        if (!dueTimes.empty() && !stopping) {
            // For an earliest entry at 5250 ms and now at 5000 ms, the timer waits 250 ms; with no
            // entries left, it is not re-armed.
            armTimerLocked(static_cast<std::int64_t>(dueTimes.begin()->first - now));
            waiting = true;
        }
    }
    // In table order, outside the lock (a Work may end here with its task).
    for (const auto &work : due)
        post(work);
    if (waiting)
        purge();
}

void ZRAsioScheduler::post(const std::weak_ptr<Work> &weak)
{
    const auto work = weak.lock();
    if (!work)
        return;
    // The lambda carries only the weak reference, so a Work removed before its turn does nothing.
    boost::asio::post(pools[work->poolIndex]->ioContext(), [weak] { Runner::run(weak); });
}

void ZRAsioScheduler::purge()
{
    std::vector<std::shared_ptr<Work>> finished;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        for (auto it = tasks.begin(); it != tasks.end();) {
            // Repeatable Works stay until remove takes them out.
            if (it->second->done.load() && !it->second->repeatable) {
                finished.push_back(std::move(it->second));
                it = tasks.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The tasks are destroyed here, outside the lock.
}

ZRPellerScheduler::ZRPellerScheduler(unsigned threads) : ZRAsioScheduler(threads, "PellUrgent")
{
    // Pool 0 and pool 1 get the same thread count.
    addPool(threads, "PellRoutine");
}
