# Helpers shared by the Python parts of the shell benchmarks (they run with
# PYTHONPATH set to this folder).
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


def wait(cond, who, limit=30.0, step=0.001, trace=False):
    """cond()'s first true value, polled every step seconds; ends the
    benchmark ("WHO: timed out") after limit seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    if trace:
        traceback.print_stack()
    raise SystemExit("%s: timed out" % who)
