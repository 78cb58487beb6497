/*
 * Thread helpers built on POSIX calls: naming the calling thread, a sleep that survives
 * interruptions, and a SCHED_RR priority chosen by level.
 */
#include "foundation/tasks/ThreadUtils.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

void setCurrentThreadName(const char *name)
{
    if (name)
        (void)pthread_setname_np(pthread_self(), name);
}

void sleepNanoseconds(int64_t nanoseconds)
{
    if (nanoseconds <= 0)
        return;
    struct timespec request;
    request.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    request.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    struct timespec remaining;
    // On EINTR, nanosleep stores the time still left, so the sleep resumes with that time instead
    // of starting over.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

bool setThreadRealtimePriority(pthread_t &thread, int level)
{
    if (level == 0)
        return true;
    const int minimum = sched_get_priority_min(SCHED_RR);
    const int maximum = sched_get_priority_max(SCHED_RR);
    if (minimum == -1 || maximum == -1)
        return false;
    int priority = 0;
    switch (level) {
    case 1:
        // With Linux's SCHED_RR range of 1 to 99, level 1 gives 1 + 196/3 = 66 and level 2 gives 1
        // + 294/4 = 74.
        priority = minimum + (2 * (maximum - minimum)) / 3;
        break;
    case 2:
        priority = minimum + (3 * (maximum - minimum)) / 4;
        break;
    case 3:
        priority = maximum;
        break;
    default:
        return false;
    }
    struct sched_param param;
    param.sched_priority = priority;
    return pthread_setschedparam(thread, SCHED_RR, &param) == 0;
}
