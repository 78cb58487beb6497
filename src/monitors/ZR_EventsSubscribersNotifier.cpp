#include "monitors/ZR_EventsSubscribersNotifier.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <pthread.h>
#include <system_error>
#include <time.h>

#include "foundation/log/ZRLog.h"

namespace zr::detail {

namespace {

// The condition attribute that binds the notifiers' condition variables to
// the monotonic clock, and how far that clock is from the standard library's
// steady clock (deadlines are computed on the steady clock).
struct MonotonicClockSetup {
    pthread_condattr_t attribute;
    std::chrono::nanoseconds steadyToMonotonic{0};

    MonotonicClockSetup()
    {
        pthread_condattr_init(&attribute);
        pthread_condattr_setclock(&attribute, CLOCK_MONOTONIC);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const auto steady = std::chrono::steady_clock::now().time_since_epoch();
        steadyToMonotonic = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) - steady;
    }
};

// Function-local, so that a notifier built during another file's static
// initialisation still finds it ready.
const MonotonicClockSetup &clockSetup()
{
    static const MonotonicClockSetup setup;
    return setup;
}

// Built during static initialisation, as early as the program allows.
[[maybe_unused]] const MonotonicClockSetup &clockSetupAtStart = clockSetup();

timespec monotonicDeadline(std::chrono::steady_clock::duration fromNow)
{
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
        (std::chrono::steady_clock::now() + fromNow).time_since_epoch() + clockSetup().steadyToMonotonic);
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(at.count() / 1000000000);
    deadline.tv_nsec = static_cast<long>(at.count() % 1000000000);
    if (deadline.tv_nsec < 0) {
        deadline.tv_nsec += 1000000000;
        --deadline.tv_sec;
    }
    return deadline;
}

} // namespace

// Everything the thread touches lives here and is shared with the thread, so
// a thread that had to be detached never reaches into a destroyed notifier.
struct NotifierThread::Shared {
    std::atomic<bool> stopped{false};
    std::deque<std::function<void()>> events;
    std::mutex eventsMutex;
    pthread_cond_t eventsCondition;
    bool stopRequested = false;

    Shared() { pthread_cond_init(&eventsCondition, &clockSetup().attribute); }
    ~Shared() { pthread_cond_destroy(&eventsCondition); }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    void signal() { pthread_cond_signal(&eventsCondition); }

    // The thread's loop. The event it ran last is kept until it takes the
    // next one (its arguments stay alive until then).
    static void run(std::shared_ptr<Shared> self)
    {
        // Named, so that the monitors' threads can be told apart in a process listing.
        pthread_setname_np(pthread_self(), kNotifierThreadName);
        std::function<void()> event;
        for (;;) {
            if (self->stopped.load())
                return;
            std::unique_lock<std::mutex> lock(self->eventsMutex);
            if (self->stopRequested)
                continue;
            bool stop = false;
            while (self->events.empty()) {
                const timespec deadline = monotonicDeadline(std::chrono::seconds(1));
                const int rc = pthread_cond_timedwait(&self->eventsCondition, lock.mutex()->native_handle(),
                                                      &deadline);
                if (rc == ETIMEDOUT) {
                    stop = true; // back to the top: a new deadline next time
                    break;
                }
                if (rc != 0)
                    throw std::system_error(rc, std::generic_category(), "pthread_cond_timedwait");
                if (self->stopRequested) {
                    stop = true;
                    break;
                }
            }
            if (stop)
                continue;
            event = std::move(self->events.front());
            self->events.pop_front();
            lock.unlock();
            event();
        }
    }
};

NotifierThread::NotifierThread() : m_shared(std::make_shared<Shared>())
{
    m_thread = std::thread(&Shared::run, m_shared);
    m_id = m_thread.get_id();
}

NotifierThread::~NotifierThread()
{
    stop();
}

void NotifierThread::post(std::function<void()> event)
{
    {
        std::lock_guard<std::mutex> lock(m_shared->eventsMutex);
        m_shared->events.push_back(std::move(event));
    }
    m_shared->signal();
}

void NotifierThread::stop()
{
    m_shared->stopped.store(true);
    {
        std::lock_guard<std::mutex> lock(m_shared->eventsMutex);
        m_shared->stopRequested = true;
        m_shared->signal();
    }
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Stopped from inside one of its own events: the thread ends when
        // that event returns and keeps what it needs alive itself.
        m_thread.detach();
        return;
    }
    m_thread.join();
}

void reportListenerException(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        ZR_LOG_RAW("ZR_EventsSubscribersNotifier: a listener threw an exception: %s", e.what());
    } catch (...) {
        ZR_LOG_RAW("ZR_EventsSubscribersNotifier: a listener threw an unknown exception");
    }
}

} // namespace zr::detail
