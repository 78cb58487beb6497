// The Linux system calls the process layer calls by number (glibc wraps none
// of them, or only recent versions do) and the waitid id type of a process
// descriptor. The numbers are the same on every architecture (the common
// range of system calls); the fall-backs are for older kernel headers.
#pragma once

#include <sys/syscall.h>
#include <sys/wait.h>

#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#ifndef P_PIDFD
#define P_PIDFD_TYPE 3
#else
#define P_PIDFD_TYPE P_PIDFD
#endif
