/*
 * Runs jobs on two process-wide ASIO pools, which initThreadPools creates once and everyone else
 * reaches through weak references. Each manager binds to one pool's io_context and owns a serial
 * queue, a time-ordered timetable of weak task references and one steady_timer. A task's start
 * either queues a run at once or adds a timetable entry; the timer handler moves due entries onto
 * the queue, whose single drainer calls TaskImpl::run. The free post skips the queue entirely.
 */
#include "foundation/tasks/TaskManager.h"

#include "foundation/tasks/ASIOThreadPool.h"
#include "foundation/log/Logger.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace task_manager {

namespace {

using Clock = std::chrono::steady_clock;
using Context = boost::asio::io_context;

constexpr unsigned kPoolCount = 2;

// How the pools are reached: the owners live in initThreadPools; everyone
// else looks them up here.
std::mutex poolRefsMutex;
std::weak_ptr<zr::ASIOThreadPool> poolRefs[kPoolCount];
std::weak_ptr<Context> contextRefs[kPoolCount];

std::shared_ptr<Context> poolContext(unsigned index)
{
    if (index >= kPoolCount)
        return {};
    std::lock_guard<std::mutex> lock(poolRefsMutex);
    // The context is handed out only while the pool object itself still exists, even if the
    // context could still be locked.
    if (poolRefs[index].expired())
        return {};
    return contextRefs[index].lock();
}

void reportException(const char *what, const std::exception_ptr &error)
{
    try {
        // Rethrowing recovers the exception's type, so a std::exception can be logged with its
        // message.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        LOG_ERROR(std::string(what) + " threw an exception: " + e.what());
    } catch (...) {
        LOG_ERROR(std::string(what) + " threw an unknown exception");
    }
}

// Runs its jobs one at a time on the threads of one io_context.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(const std::shared_ptr<Context> &context) : context(context) {}

    void add(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        uintptr_t expected = kIdle;
        // Only the add that finds the queue idle posts a drainer; while owner holds kPosted or a
        // thread mark, the active drainer picks the new job up in its next batch.
        if (!owner.compare_exchange_strong(expected, kPosted))
            return;  // a runner is posted or draining and will see the job
        lock.unlock();
        if (auto ctx = context.lock()) {
            // The posted handler holds a strong reference, which keeps the queue alive until its
            // drain has run.
            auto self = shared_from_this();
            boost::asio::post(*ctx, [self] { self->drain(); });
        }
    }

private:
    static constexpr uintptr_t kIdle = 0;
    static constexpr uintptr_t kPosted = ~uintptr_t(0);

    // The address of a thread_local char differs between live threads and is never 0 (kIdle), so
    // it can mark the draining thread in owner.
    static uintptr_t threadMark()
    {
        thread_local char mark;
        return reinterpret_cast<uintptr_t>(&mark);
    }

    void drain()
    {
        const uintptr_t me = threadMark();
        uintptr_t expected = kPosted;
        if (!owner.compare_exchange_strong(expected, me)) {
            expected = kIdle;
            if (!owner.compare_exchange_strong(expected, me))
                return;  // another thread drains
        }
        for (;;) {
            std::list<std::function<void()>> batch;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Swapping the whole list out lets the batch run without the mutex; jobs added
                // meanwhile wait for the next round.
                batch.swap(jobs);
                if (batch.empty()) {
                    // Going idle under the same mutex that add takes means any later add sees
                    // kIdle and posts a new drainer, so no job is left without one.
                    owner.store(kIdle);
                    return;
                }
            }
            for (auto &job : batch) {
                // Each job is caught on its own, so a throwing job does not stop the rest of the
                // batch.
                try {
                    job();
                } catch (...) {
                    reportException("A posted function", std::current_exception());
                }
            }
        }
    }

    std::weak_ptr<Context> context;
    std::atomic<uintptr_t> owner{kIdle};
    std::mutex mutex;
    std::list<std::function<void()>> jobs;
};

class TaskImpl;

class ManagerImpl : public Manager, public std::enable_shared_from_this<ManagerImpl> {
public:
    explicit ManagerImpl(const std::shared_ptr<Context> &context)
        : context(context), queue(std::make_shared<SerialQueue>(context)), timer(*context)
    {
    }
    ~ManagerImpl() override;

    std::shared_ptr<Task> createTask(std::function<bool()> function,
                                     std::chrono::nanoseconds period) override;
    void post(std::function<void()> function) override;
    void createOneShotTask(std::function<bool()> function, std::chrono::nanoseconds delay) override;

    void queueRun(const std::weak_ptr<TaskImpl> &task);
    void schedule(const std::weak_ptr<TaskImpl> &task, Clock::time_point when);
    void unschedule(const TaskImpl *task, bool rearm);
    void releaseOneShot(const TaskImpl *task);

private:
    void armLocked();
    void onTimer();

    // Keeps the io_context (not the pool) alive for the timer.
    std::shared_ptr<Context> context;
    std::shared_ptr<SerialQueue> queue;
    boost::asio::steady_timer timer;
    std::mutex timetableMutex;
    std::mutex oneShotMutex;
    // A multimap allows equal times, and a weak reference lets a task that its owner dropped be
    // skipped when its time comes.
    std::multimap<Clock::time_point, std::weak_ptr<TaskImpl>> timetable;
    // Strong references that keep one-shot tasks alive until they have run.
    std::list<std::shared_ptr<TaskImpl>> oneShots;
};

class TaskImpl : public Task, public std::enable_shared_from_this<TaskImpl> {
public:
    TaskImpl(const std::weak_ptr<ManagerImpl> &manager, std::function<bool()> function,
             std::chrono::nanoseconds period, bool ownedByManager)
        : manager(manager), period(period), periodic(period.count() > 0),
          ownedByManager(ownedByManager), function(std::move(function))
    {
    }

    void stop(bool cancel) override
    {
        if (cancel)
            setCancelled();
        if (auto m = manager.lock())
            m->unschedule(this, true);
    }

    void start(std::chrono::nanoseconds delay) override
    {
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            cancelled = false;
        }
        auto m = manager.lock();
        if (!m)
            return;
        if (delay.count() == 0)
            m->queueRun(weak_from_this());
        else
            m->schedule(weak_from_this(), Clock::now() + delay);
    }

    void restart(bool cancel, std::chrono::nanoseconds delay) override
    {
        if (cancel) {
            setCancelled();
            if (auto m = manager.lock())
                m->unschedule(this, false);
        }
        start(delay);
    }

    void run()
    {
        bool again = false;
        {
            // The recursive mutex lets the function call start or restart on its own task without
            // deadlocking, and it makes a cancel wait for the run in progress.
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if (cancelled || cancelsWaiting.load() != 0)
                return;
            try {
                again = function();
            } catch (...) {
                // A failing run ends the task as a false result would.
                reportException("A task function", std::current_exception());
                again = false;
            }
        }
        if (again && periodic) {
            // The next run is timed one period after this run ended, so a slow function stretches
            // the interval.
            if (auto m = manager.lock())
                m->schedule(weak_from_this(), Clock::now() + period);
        } else if (ownedByManager) {
            // A one-shot leaves the manager's list after its run, whatever the function returned;
            // the queued job's own reference keeps it alive until run returns.
            if (auto m = manager.lock())
                m->releaseOneShot(this);
        }
    }

private:
    // A cancel that waits for a run in progress already counts: a run queued
    // behind that one must not slip in before the cancel gets the lock.
    void setCancelled()
    {
        ++cancelsWaiting;
        std::lock_guard<std::recursive_mutex> lock(mutex);
        cancelled = true;
        --cancelsWaiting;
    }

    const std::weak_ptr<ManagerImpl> manager;
    const std::chrono::nanoseconds period;
    const bool periodic;
    const bool ownedByManager;
    std::function<bool()> function;
    std::recursive_mutex mutex;
    bool cancelled = false;
    std::atomic<int> cancelsWaiting{0};
};

ManagerImpl::~ManagerImpl()
{
    {
        std::lock_guard<std::mutex> lock(timetableMutex);
        timer.cancel();
        timetable.clear();
    }
    // The one-shots are moved out here and destroyed at the end of the destructor, after the mutex
    // has been released.
    std::list<std::shared_ptr<TaskImpl>> unrun;
    {
        std::lock_guard<std::mutex> lock(oneShotMutex);
        unrun.swap(oneShots);
    }
}

std::shared_ptr<Task> ManagerImpl::createTask(std::function<bool()> function,
                                              std::chrono::nanoseconds period)
{
    return std::make_shared<TaskImpl>(weak_from_this(), std::move(function), period, false);
}

void ManagerImpl::post(std::function<void()> function)
{
    queue->add(std::move(function));
}

void ManagerImpl::createOneShotTask(std::function<bool()> function, std::chrono::nanoseconds delay)
{
    auto task = std::make_shared<TaskImpl>(weak_from_this(), std::move(function),
                                           std::chrono::nanoseconds(0), true);
    {
        std::lock_guard<std::mutex> lock(oneShotMutex);
        // The task goes into the list before it is scheduled, so the timetable's weak entry still
        // resolves when the time comes.
        oneShots.push_back(task);
    }
    schedule(task, Clock::now() + delay);
}

void ManagerImpl::queueRun(const std::weak_ptr<TaskImpl> &task)
{
    // The job keeps only a weak reference, so a task destroyed before its turn is skipped.
    queue->add([task] {
        if (auto t = task.lock())
            t->run();
    });
}

void ManagerImpl::schedule(const std::weak_ptr<TaskImpl> &task, Clock::time_point when)
{
    std::lock_guard<std::mutex> lock(timetableMutex);
    // Among equal times the new entry goes last, so entries for the same instant run in the order
    // they were scheduled.
    timetable.emplace(when, task);
    armLocked();
}

void ManagerImpl::unschedule(const TaskImpl *task, bool rearm)
{
    std::lock_guard<std::mutex> lock(timetableMutex);
    for (auto it = timetable.begin(); it != timetable.end();) {
        auto entry = it->second.lock();
        if (!entry || entry.get() == task)
            it = timetable.erase(it);
        else
            ++it;
    }
    if (rearm)
        armLocked();
}

void ManagerImpl::releaseOneShot(const TaskImpl *task)
{
    std::list<std::shared_ptr<TaskImpl>> released;
    // Because the guard is declared after the list, it unlocks before the released task is
    // destroyed.
    std::lock_guard<std::mutex> lock(oneShotMutex);
    for (auto it = oneShots.begin(); it != oneShots.end();) {
        if (it->get() == task)
            released.splice(released.end(), oneShots, it++);
        else
            ++it;
    }
}

// The timer is only touched with the timetable mutex held: it is set to the
// earliest entry, so an entry added meanwhile by another thread can never be
// overtaken by a later expiry.
void ManagerImpl::armLocked()
{
    if (timetable.empty()) {
        timer.cancel();
        return;
    }
    // Setting the expiry cancels the pending wait, whose handler then sees operation_aborted and
    // returns.
    timer.expires_at(timetable.begin()->first);
    std::weak_ptr<ManagerImpl> weak = weak_from_this();
    timer.async_wait([weak](const boost::system::error_code &error) {
        if (error == boost::asio::error::operation_aborted)
            return;
        if (auto self = weak.lock())
            self->onTimer();
    });
}

void ManagerImpl::onTimer()
{
    std::lock_guard<std::mutex> lock(timetableMutex);
    const Clock::time_point now = Clock::now();
    // Every entry due by now is queued in time order, including entries whose task is gone; the
    // queued job then skips those.
    while (!timetable.empty() && timetable.begin()->first <= now) {
        queueRun(timetable.begin()->second);
        timetable.erase(timetable.begin());
    }
    if (!timetable.empty())
        armLocked();
}

} // namespace

unsigned lightPoolThreads(unsigned hardwareThreads)
{
    return zr::ASIOThreadPool::resolveThreadCount(std::min(hardwareThreads, 8u), hardwareThreads);
}

unsigned heavyPoolThreads(unsigned hardwareThreads)
{
    // For example, 4 hardware threads give 8 and 16 give 11.
    return std::clamp(hardwareThreads, 8u, 11u);
}

void initThreadPools()
{
    // The static owners keep both pools alive for the rest of the process; call_once makes
    // concurrent first callers wait until both pools exist.
    static std::shared_ptr<zr::ASIOThreadPool> owners[kPoolCount];
    static std::once_flag once;
    std::call_once(once, [] {
        const char *const names[kPoolCount] = {"light pool", "heavy pool"};
        for (unsigned i = 0; i < kPoolCount; ++i) {
            const unsigned hw = std::thread::hardware_concurrency();
            const unsigned n = i == LightPool ? lightPoolThreads(hw) : heavyPoolThreads(hw);
            owners[i] = std::make_shared<zr::ASIOThreadPool>(n, names[i]);
            // Each pool is started before its references are published, so a lookup never finds an
            // unstarted pool.
            owners[i]->Start();
            std::lock_guard<std::mutex> lock(poolRefsMutex);
            poolRefs[i] = owners[i];
            contextRefs[i] = owners[i]->sharedIoContext();
        }
    });
}

std::shared_ptr<Manager> createManager(unsigned poolIndex)
{
    auto context = poolContext(poolIndex);
    if (!context)
        return {};
    // Each call makes a new manager with its own queue, so jobs of two managers on one pool may
    // run at the same time.
    return std::make_shared<ManagerImpl>(context);
}

void post(unsigned poolIndex, std::function<void()> function)
{
    auto context = poolContext(poolIndex);
    if (!context)
        return;
    boost::asio::post(*context, [function = std::move(function)] {
        try {
            function();
        } catch (...) {
            reportException("A posted function", std::current_exception());
        }
    });
}

} // namespace task_manager
