/*
 * Wraps a pthread mutex of the recursive type, so the thread that holds it may lock it again. Each
 * failing pthread call is reported, either through ZRLog's emitLine or straight on standard error,
 * and the operation then carries on. tryLockFor() polls tryLock() with 25 ms pauses. Each pause is
 * a timed wait on an event that is never set.
 */
#include "foundation/log/ZRLock.h"

#include "foundation/log/FutexEvent.h"
#include "foundation/log/ZRLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

uint64_t monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Never set: waiting on it is a sleep of its time limit.
FutexEvent &retryPause()
{
    static FutexEvent event(false);
    return event;
}

} // namespace

void ZRLock::report(const char *text, int err, int line) const
{
    // The facility's own lock writes directly to stderr; reporting through emitLine would take
    // that same lock again.
    if (reportTo == ErrorReport::StandardError) {
        // The file name is always this one, padded or cut to 25 characters; the line is the
        // caller's, passed as __LINE__.
        std::fprintf(stderr, "%25.25s:%4d %s, Err = %d\n", zrlog_detail::baseName(__FILE__), line,
                     text, err);
        std::fflush(stderr);
        return;
    }
    // The line number given is that of the failing call.
    zrlog_detail::emitLine("%25.25s:%4d %s, Err = %d\n", zrlog_detail::baseName(__FILE__), line, text,
                       err);
}

ZRLock::ZRLock(ErrorReport report) : reportTo(report)
{
    pthread_mutexattr_t attr;
    int err = pthread_mutexattr_init(&attr);
    if (err != 0)
        this->report("Cannot allocate mutex attributes", err, __LINE__);
    // The recursive type lets a thread that holds the lock take it again, with each lock needing
    // its own unlock.
    err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (err != 0)
        this->report("Cannot set mutex recursive", err, __LINE__);
    err = pthread_mutex_init(&mutex, &attr);
    if (err != 0)
        this->report("Cannot create mutex", err, __LINE__);
    err = pthread_mutexattr_destroy(&attr);
    if (err != 0)
        this->report("Cannot free mutex attributes", err, __LINE__);
}

ZRLock::~ZRLock()
{
    const int err = pthread_mutex_destroy(&mutex);
    if (err != 0)
        report("Cannot delete mutex", err, __LINE__);
}

void ZRLock::lock()
{
    const int err = pthread_mutex_lock(&mutex);
    if (err != 0)
        report("Cannot lock mutex", err, __LINE__);
}

bool ZRLock::tryLock()
{
    const int err = pthread_mutex_trylock(&mutex);
    if (err == 0)
        return true;
    // EBUSY only means another thread holds the lock, so it is not reported.
    if (err != EBUSY)
        report("Cannot lock mutex", err, __LINE__);
    return false;
}

bool ZRLock::tryLockFor(unsigned long milliseconds)
{
    // The deadline is fixed before the first try. A 60 ms limit tries at about 0, 25 and 50 ms and
    // gives up at the check near 75 ms.
    const uint64_t deadline = monotonicMs() + milliseconds;
    if (tryLock())
        return true;
    for (;;) {
        FutexEvent &pause = retryPause();
        // Nothing in this file sets the event, so both calls return false and this only pauses 25
        // ms.
        if (pause.tryWait() || pause.waitFor(std::chrono::milliseconds(25)))
            return false;
        if (monotonicMs() >= deadline)
            return false;
        if (tryLock())
            return true;
    }
}

void ZRLock::unlock()
{
    const int err = pthread_mutex_unlock(&mutex);
    if (err != 0)
        report("Cannot unlock mutex", err, __LINE__);
}
