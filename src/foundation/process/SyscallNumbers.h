// The Linux system calls the process layer calls by number (glibc wraps none
// of them, or only recent versions do; or its wrappers do more than a child
// before exec may) and the waitid id type of a process descriptor. The numbers are the same on every architecture (the common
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

// The credential calls with full-width ids. A child about to exec calls them
// by number: the C library's wrappers would also set the ids of the parent's
// other threads, which the child knows of but cannot reach.
#ifdef SYS_setresuid32
#define KESTROVA_SYS_SETGROUPS SYS_setgroups32
#define KESTROVA_SYS_SETRESGID SYS_setresgid32
#define KESTROVA_SYS_SETRESUID SYS_setresuid32
#else
#define KESTROVA_SYS_SETGROUPS SYS_setgroups
#define KESTROVA_SYS_SETRESGID SYS_setresgid
#define KESTROVA_SYS_SETRESUID SYS_setresuid
#endif
