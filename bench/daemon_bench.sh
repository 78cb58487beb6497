#!/usr/bin/env bash
# Whole-daemon figures of the room service, side by side in one run:
#   install -> room started    "KestrovaRoomService install" until the room's stand-in runs
#   install -> command returns "KestrovaRoomService install" until it has ended (it waits for
#                              the daemon's start-up report)
#   crash -> room back         the room's stand-in crashes (SIGUSR1) until its successor runs
#   uninstall -> daemon gone   "KestrovaRoomService uninstall" until the daemon has ended
#   idle wake-ups/s            context switches of all the daemon's threads, per second, idle
#   resident memory            VmRSS (and peak VmHWM) of the idle daemon
# Runs inside the test rig's sandbox (needs root), with the stand-ins of
# tests/fakes in place of every program the service starts. Build first:
#   cmake --build build/main --target KestrovaRoomService kestrova-fake-program rig-init
#
#   bench/daemon_bench.sh [BUILD_DIR] [ROUNDS]     (defaults: build/main, 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/main}" && pwd)
rounds=${2:-5}

. "$root/bench/rig-entry.sh"
if outside_rig; then
  require_built daemon_bench "$build" bin/KestrovaRoomService tests/fakes/kestrova-fake-program tests/rig/rig-init
  enter_rig "$root" "$build" "$root/bench/daemon_bench.sh" "$build" "$rounds"
fi

station=/tmp/bench-station
mkdir -p "$station"
cp "$build/bin/KestrovaRoomService" "$station/"
for p in kestrova-room SleepMode kestrova-room-manager kestrova-room-wait-indicator; do
  ln -sf "$build/tests/fakes/kestrova-fake-program" "$station/$p"
done

PYTHONPATH="$root/bench" exec python3 - "$station" "$rounds" <<'PY'
import ctypes, json, os, signal, statistics, subprocess, sys, time
import bench_support

station, rounds = sys.argv[1], int(sys.argv[2])
service = os.path.join(station, "KestrovaRoomService")
journal = os.path.join(station, "journal.txt")
settings = "/opt/kestrova/room/var/lib/KestrovaRoomService/settings.json"

# Orphans (the daemon) become our children, so their end is seen exactly.
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)   # PR_SET_CHILD_SUBREAPER

def entries(event, role):
    return bench_support.journal(journal, event, role)

def wait(cond, limit=30.0):
    return bench_support.wait(cond, "daemon_bench", limit)

def daemon_pid():
    try:
        pid = json.load(open(settings))["KVRSpid"]
    except (OSError, ValueError, KeyError):
        return 0
    return pid if pid > 0 and os.path.exists("/proc/%d" % pid) else 0

def thread_switches(pid):
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        for line in open("/proc/%d/task/%s/status" % (pid, tid)):
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total

def status_kb(pid, field):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0

install_ms, install_return_ms, crash_ms, uninstall_ms, wakeups, rss, hwm = [], [], [], [], [], [], []
for _ in range(rounds):
    if os.path.exists(journal):
        os.remove(journal)
    t0 = time.monotonic_ns()
    subprocess.run([service, "install"], check=True)
    install_return_ms.append((time.monotonic_ns() - t0) / 1e6)
    room = wait(lambda: entries("start", "kestrova-room"))
    install_ms.append((room[0][0] - t0) / 1e6)
    daemon = wait(daemon_pid)
    wait(lambda: entries("start", "SleepMode") and entries("start", "kestrova-room-manager"))
    time.sleep(0.3)

    # Idle: nothing happens for 3 s.
    s0, w0 = thread_switches(daemon), time.monotonic()
    time.sleep(3.0)
    wakeups.append((thread_switches(daemon) - s0) / (time.monotonic() - w0))
    rss.append(status_kb(daemon, "VmRSS"))
    hwm.append(status_kb(daemon, "VmHWM"))

    os.kill(room[0][1], signal.SIGUSR1)
    crashed = wait(lambda: [e for e in entries("exit", "kestrova-room") if e[1] == room[0][1]])
    back = wait(lambda: entries("start", "kestrova-room")[1:])
    crash_ms.append((back[0][0] - crashed[0][0]) / 1e6)
    wait(lambda: [e for e in entries("start", "SleepMode")][1:])
    time.sleep(0.3)

    t0 = time.monotonic_ns()
    subprocess.run([service, "uninstall"], check=True)
    os.waitpid(daemon, 0)
    uninstall_ms.append((time.monotonic_ns() - t0) / 1e6)
    while True:   # the intermediate processes of the daemon's detaching
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break

def row(name, values, unit, fmt="%.1f"):
    print("%-28s %10s %10s %10s  %s" % (name, fmt % statistics.median(values), fmt % min(values),
                                        fmt % max(values), unit))

print("room service daemon, %d rounds (stand-ins for every program it starts)" % rounds)
print("%-28s %10s %10s %10s" % ("", "median", "min", "max"))
row("install -> room started", install_ms, "ms")
row("install -> command returns", install_return_ms, "ms")
row("crash -> room back", crash_ms, "ms")
row("uninstall -> daemon gone", uninstall_ms, "ms")
row("idle wake-ups", wakeups, "per s", "%.2f")
row("resident memory (VmRSS)", rss, "KiB", "%d")
row("peak resident (VmHWM)", hwm, "KiB", "%d")
PY
