// Thread helpers: name the calling thread, sleep through interruptions, and
// raise a thread to a round-robin real-time priority.
#pragma once

#include <cstdint>
#include <pthread.h>

void setCurrentThreadName(const char *name);
void sleepNanoseconds(int64_t nanoseconds);
// level 0 changes nothing (true); 1, 2 and 3 pick two thirds, three quarters
// and the top of the SCHED_RR range; any other level is refused (false).
bool setThreadRealtimePriority(pthread_t &thread, int level);
