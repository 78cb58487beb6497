# Helpers shared by the Python parts of the shell benchmarks (they run with
# PYTHONPATH set to this folder).
import ctypes
import os
import select
import time
import traceback


def journal(path, event, role):
    """(time in ns, pid) of each line of the stand-ins' journal at path with
    that event and role; none while the file is missing."""
    try:
        lines = open(path).read().splitlines()
    except FileNotFoundError:
        return []
    out = []
    for line in lines:
        f = line.split("\t")
        if len(f) >= 4 and f[1] == event and f[2] == role:
            out.append((int(f[0]), int(f[3])))
    return out


def wait(cond, who, limit=30.0, step=0.001, trace=False, watch=None):
    """cond()'s first true value, looked at every step seconds and, with a
    FolderWatch, also after each write in its folder; ends the benchmark
    ("WHO: timed out") after limit seconds."""
    end = time.monotonic() + limit
    while True:
        v = cond()
        if v:
            return v
        left = end - time.monotonic()
        if left <= 0:
            break
        if watch:
            watch.sleep(min(left, step))
        else:
            time.sleep(min(left, step))
    if trace:
        traceback.print_stack()
    raise SystemExit("%s: timed out" % who)


class FolderWatch:
    """Wakes a waiter when a file in a folder is written (inotify), so that a
    wait for a journal line costs nothing while nothing happens: a poller that
    looks every half millisecond would take the CPU from the very programs
    whose times it measures."""
    _IN_MODIFY, _IN_CREATE, _IN_MOVED_TO = 0x2, 0x100, 0x80

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(
                self.fd, os.fsencode(folder), self._IN_MODIFY | self._IN_CREATE | self._IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)

    def close(self):
        os.close(self.fd)

    def sleep(self, seconds):
        """Until the next write in the folder, at most seconds."""
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                while os.read(self.fd, 65536):
                    pass
            except BlockingIOError:
                pass
