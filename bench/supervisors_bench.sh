#!/usr/bin/env bash
# The room service side by side with the supervisors people already trust:
# runit (runsvdir/runsv), s6 (s6-svscan, with and without a notification fd)
# and supervisord, each supervising the same tiny program (the stand-in of
# tests/fakes, which stamps its start and end in a journal with the monotonic
# clock). Rounds are interleaved: every round runs every supervisor once, so a
# busy moment of the machine hits them all alike.
#
# Columns (medians over the rounds unless said otherwise):
#   crash -> restart p50/p90  the program ends by a crash (SIGUSR1, exit code 3)
#                             until its successor has started (journal stamps)
#   stop (command)            the supervisor's own stop command until the
#                             program has ended: `KestrovaRoomService uninstall`
#                             (daemon and every program gone), `sv down`,
#                             `s6-svc -d`, `supervisorctl stop`
#   stop (signal)             the signal that stops the whole supervision tree
#                             until every process of it has ended: SIGTERM to the
#                             daemon / s6-svscan / supervisord, SIGHUP to runsvdir
#                             (its TERM leaves the services running)
#   RSS                       resident memory of the supervisor's own processes
#   idle wake-ups/s           context switches of the supervisor's own processes
#                             per second while nothing happens
# The last line of the table gives this service's figure divided by the best
# peer's. The room service restarts its whole group (room, manager, SleepMode,
# with stand-ins for each), the others one program.
# Then: the room service's crash -> restart when a sibling (SleepMode) takes
# 200 ms to obey SIGTERM.
# Reference rows, not counted among the peers: bench/least_group_supervisor,
# the least a program can do to restart the group in the room service's order
# (the others' ends, then the three starts; with and without the wait
# indicator), stopped by its own small client. They show how much of the
# room service's figures the group restart itself costs on this machine.
#
# With OTHER_BUILD_DIR, the room service built there (another tree's, e.g.
# the one before a change) is measured in the same interleaved rounds too, as
# the row "other service", its figures set against this one's.
#
# With RESTART_ONLY=1 in the environment, only crash -> restart is measured,
# of the room service (and the other tree's) and the least group+wi: three
# crashes a round (the service's limit), and the benchmark looks at the
# journals 50 ms after each crash and every 20 ms after that instead of after
# each write (the stamps say when things happened; a waiter woken by every
# line of a restart takes CPU from it, on two CPUs a good part).
#
# With QUICK_STAND_IN=1 as well, the programs are bench/quick_stand_in, which
# links only the C library and starts in a fraction of the journaling
# stand-in's time: the figures of a machine where programs start fast, on
# which a supervisor's own steps weigh more.
#
# With STOP_ONLY=1 in the environment, only the stop by command is measured,
# until every process of what was stopped has ended: `KestrovaRoomService
# uninstall` (the daemon and its whole group; and the other tree's), runit's
# `sv exit` (the program and its runsv) and the least group+wi's own stop
# client (a reference row). Each stop comes after STOP_QUIET seconds (default
# 1) in which nothing happens, as a user's stop does; the order of the rows
# turns by one each round. QUICK_STAND_IN=1 applies here too.
#
# Runs inside the test rig's namespaces (needs root). Build first:
#   cmake --build build/main --target KestrovaRoomService kestrova-fake-program rig-init least_group_supervisor \
#     quick_stand_in
#   bench/supervisors_bench.sh [BUILD_DIR] [ROUNDS] [OTHER_BUILD_DIR]     (defaults: build/main, 7, none)
# The peers are unpacked from Debian's packages by scripts/fetch-bench-peers.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/main}" && pwd)
rounds=${2:-7}
other=${3:+$(cd "$3" && pwd)}

. "$root/bench/rig-entry.sh"
if outside_rig; then
  require_built supervisors_bench "$build" bin/KestrovaRoomService tests/fakes/kestrova-fake-program tests/rig/rig-init \
    bench/least_group_supervisor
  [ "${QUICK_STAND_IN:-}" != 1 ] || require_built supervisors_bench "$build" bench/quick_stand_in
  [ -z "$other" ] || require_built supervisors_bench "$other" bin/KestrovaRoomService
  [ "${RESTART_ONLY:-}" = 1 ] && [ "${STOP_ONLY:-}" != 1 ] || "$root/scripts/fetch-bench-peers" "$root/build/peers" \
    || { echo "supervisors_bench: the peers could not be fetched; nothing measured" >&2; exit 1; }
  enter_rig "$root" "$build" "$root/bench/supervisors_bench.sh" "$build" "$rounds" $other
fi

# s6-svscan starts s6-supervise by its absolute path: lay the unpacked
# programs over /usr/bin, in this private mount namespace only.
[ "${RESTART_ONLY:-}" = 1 ] && [ "${STOP_ONLY:-}" != 1 ] || mount -t overlay overlay -o "lowerdir=$root/build/peers/root/usr/bin:/usr/bin" /usr/bin

PYTHONPATH="$root/bench" exec /usr/bin/python3 - "$build" "$rounds" "$root/build/peers/root" $other <<'PY'
import ctypes, json, os, select, shutil, signal, statistics, subprocess, sys, time
import bench_support

build, rounds = sys.argv[1], int(sys.argv[2])
peers = sys.argv[3]
other = sys.argv[4] if len(sys.argv) > 4 else None
fake = os.path.join(build, "tests", "fakes", "kestrova-fake-program")
if "1" in (os.environ.get("RESTART_ONLY"), os.environ.get("STOP_ONLY")) and os.environ.get("QUICK_STAND_IN") == "1":
    fake = os.path.join(build, "bench", "quick_stand_in")
settings = "/opt/kestrova/room/var/lib/KestrovaRoomService/settings.json"
base = "/tmp/sup-bench"
UP_BEFORE_CRASH = 1.2   # runsv and s6-supervise hold back a restart of a program up < 1 s

# Whatever the supervisors leave behind becomes our child, so ends are seen exactly.
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)   # PR_SET_CHILD_SUBREAPER

env = dict(os.environ)
env["PATH"] = os.path.join(peers, "usr/bin") + ":" + os.path.join(peers, "usr/sbin") + ":" + env.get("PATH", "/usr/bin:/bin")
env["LD_LIBRARY_PATH"] = os.path.join(peers, "usr/lib/x86_64-linux-gnu")
env["PYTHONPATH"] = os.path.join(peers, "usr/lib/python3/dist-packages")

def reap():
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                return
        except ChildProcessError:
            return

def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False

def wait_gone(pids, limit=30.0):
    """Waits on pidfds until every pid has ended; returns the monotonic ns of the last end."""
    fds = []
    for p in pids:
        try:
            fds.append(os.pidfd_open(p))
        except OSError:
            pass
    end = time.monotonic() + limit
    try:
        pending = list(fds)
        while pending:
            left = end - time.monotonic()
            if left <= 0:
                raise SystemExit("supervisors_bench: processes did not end")
            ready, _, _ = select.select(pending, [], [], left)
            for fd in ready:
                pending.remove(fd)
            reap()
    finally:
        for fd in fds:
            os.close(fd)
    return time.monotonic_ns()

def poll(cond, limit=30.0):
    return bench_support.wait(cond, "supervisors_bench", limit, step=0.0005, trace=True)

journal = bench_support.journal

def descendants(top):
    kids = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/stat" % d) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            kids.setdefault(ppid, []).append(int(d))
    out, todo = [], [top]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out

def status_sum(pids, fields):
    total = 0
    for pid in pids:
        try:
            for tid in os.listdir("/proc/%d/task" % pid):
                for line in open("/proc/%d/task/%s/status" % (pid, tid)):
                    if line.split(":")[0] in fields:
                        total += int(line.split()[1])
                if fields == ("VmRSS",):
                    break   # one figure per process, not per thread
        except OSError:
            pass
    return total

class Peer:
    """One supervisor with the program it supervises."""
    def __init__(self, name):
        self.name = name
        self.dir = os.path.join(base, name.replace(" ", "-"))
        self.journal = os.path.join(self.dir, "journal.txt")
        self.top = None
    def setup(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
    def program_starts(self):
        return journal(self.journal, "start", self.role)
    def program_pid(self):
        s = self.program_starts()
        return s[-1][1] if s else 0
    def own_pids(self):
        # every process the supervisor started (any role in the journal) is not its own
        prog = {int(l.split("\t")[3]) for l in open(self.journal).read().splitlines()
                if len(l.split("\t")) >= 4 and l.split("\t")[1] == "start"}
        return [p for p in descendants(self.top) if p not in prog and alive(p)]

class GroupPeer(Peer):
    """A supervisor of the room service's group: room, SleepMode and manager,
    with the wait indicator, each the stand-in under the program's name."""
    role = "kestrova-room"
    group = ("kestrova-room", "SleepMode", "kestrova-room-manager")
    def setup(self):
        super().setup()
        for p in self.group + ("kestrova-room-wait-indicator",):
            os.symlink(fake, os.path.join(self.dir, p))
    def group_started(self):
        return all(journal(self.journal, "start", r) for r in self.group)
    def settled(self):
        # the group is whole again: room, SleepMode and manager of the newest start run
        return all(journal(self.journal, "start", r) and alive(journal(self.journal, "start", r)[-1][1])
                   for r in self.group)

class RoomService(GroupPeer):
    def __init__(self, name="room service", sibling_term_delay=0, tree=build):
        super().__init__(name)
        self.sibling_term_delay = sibling_term_delay
        self.tree = tree
    def setup(self):
        super().setup()
        shutil.copy(os.path.join(self.tree, "bin", "KestrovaRoomService"), self.dir)
        if self.sibling_term_delay:
            with open(os.path.join(self.dir, "SleepMode.ctl"), "w") as f:
                f.write("term-delay %d\n" % self.sibling_term_delay)
        with open(settings, "w") as f:
            f.write("{}")
        self.service = os.path.join(self.dir, "KestrovaRoomService")
    def start(self):
        subprocess.run([self.service, "install"], check=True, env=env)
        poll(self.program_starts)
        self.top = poll(self.daemon_pid)
        poll(self.group_started)
    def daemon_pid(self):
        try:
            pid = json.load(open(settings))["KVRSpid"]
        except (OSError, ValueError, KeyError):
            return 0
        return pid if pid > 0 and alive(pid) else 0
    def stop_command(self):
        everything = descendants(self.top)
        t0 = time.monotonic_ns()
        subprocess.run([self.service, "uninstall"], check=True, env=env)
        return (wait_gone(everything) - t0) / 1e6
    def stop_signal(self):
        everything = descendants(self.top)
        t0 = time.monotonic_ns()
        os.kill(self.top, signal.SIGTERM)
        return (wait_gone(everything) - t0) / 1e6

class Runit(Peer):
    name_ = "runit"
    role = "run"
    def setup(self):
        super().setup()
        svc = os.path.join(self.dir, "service", "room")
        os.makedirs(svc)
        os.symlink(fake, os.path.join(svc, "run"))
    def start(self):
        e = dict(env, KESTROVA_FAKE_JOURNAL=self.journal)
        self.proc = subprocess.Popen(["runsvdir", "-P", os.path.join(self.dir, "service")], env=e,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.top = self.proc.pid
        poll(self.program_starts)
        poll(lambda: os.path.exists(os.path.join(self.dir, "service/room/supervise/ok")))
    def settled(self):
        return self.program_pid() and alive(self.program_pid())
    def stop_command(self):
        prog = self.program_pid()
        t0 = time.monotonic_ns()
        subprocess.run(["sv", "down", os.path.join(self.dir, "service/room")], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        return (wait_gone([prog]) - t0) / 1e6
    def stop_signal(self):
        everything = descendants(self.top)
        t0 = time.monotonic_ns()
        os.kill(self.top, signal.SIGHUP)
        return (wait_gone(everything) - t0) / 1e6
    def exit_command(self):
        # the program and its runsv: what `sv exit` ends (runsvdir stays)
        ended = [p for p in descendants(self.top) if p != self.top]
        t0 = time.monotonic_ns()
        subprocess.run(["sv", "exit", os.path.join(self.dir, "service/room")], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        return (wait_gone(ended) - t0) / 1e6

class S6(Peer):
    def __init__(self, name, notify):
        super().__init__(name)
        self.notify = notify
        self.role = "room" if notify else "run"
    def setup(self):
        super().setup()
        svc = os.path.join(self.dir, "scan", "room")
        os.makedirs(svc)
        if self.notify:
            # The program reports readiness on fd 3 as it starts (the shell
            # writes it, then becomes the program).
            os.symlink(fake, os.path.join(svc, "room"))
            with open(os.path.join(svc, "run"), "w") as f:
                f.write("#!/bin/sh\necho >&3\nexec 3>&-\nexec ./room\n")
            os.chmod(os.path.join(svc, "run"), 0o755)
            with open(os.path.join(svc, "notification-fd"), "w") as f:
                f.write("3\n")
        else:
            os.symlink(fake, os.path.join(svc, "run"))
    def start(self):
        e = dict(env, KESTROVA_FAKE_JOURNAL=self.journal)
        self.proc = subprocess.Popen(["s6-svscan", os.path.join(self.dir, "scan")], env=e,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.top = self.proc.pid
        poll(self.program_starts)
    def settled(self):
        return self.program_pid() and alive(self.program_pid())
    def stop_command(self):
        prog = self.program_pid()
        t0 = time.monotonic_ns()
        subprocess.run(["s6-svc", "-d", os.path.join(self.dir, "scan/room")], env=env, check=True)
        return (wait_gone([prog]) - t0) / 1e6
    def stop_signal(self):
        everything = descendants(self.top)
        t0 = time.monotonic_ns()
        os.kill(self.top, signal.SIGTERM)
        return (wait_gone(everything) - t0) / 1e6

class LeastGroup(GroupPeer):
    program = os.path.join(build, "bench", "least_group_supervisor")
    def __init__(self, name, wait_indicator):
        super().__init__(name)
        self.args = ["run"] + (["wait-indicator"] if wait_indicator else [])
    def start(self):
        e = dict(env, KESTROVA_FAKE_JOURNAL=self.journal)
        self.proc = subprocess.Popen([self.program] + self.args, env=e, cwd=self.dir,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.top = self.proc.pid
        poll(self.group_started)
    def stop_command(self):
        everything = descendants(self.top)
        t0 = time.monotonic_ns()
        subprocess.run([self.program, "stop", str(self.top)], check=True, env=env)
        took = (wait_gone(everything) - t0) / 1e6
        self.start()   # for the stop by signal that follows
        return took
    def stop_signal(self):
        everything = descendants(self.top)
        t0 = time.monotonic_ns()
        os.kill(self.top, signal.SIGTERM)   # ends the supervisor only: the group is ended below
        wait_gone([self.top])
        took = (time.monotonic_ns() - t0) / 1e6
        for p in everything:
            try:
                os.kill(p, signal.SIGTERM)
            except OSError:
                pass
        wait_gone(everything)
        return took

class Supervisord(Peer):
    role = "kestrova-room"
    def setup(self):
        super().setup()
        os.symlink(fake, os.path.join(self.dir, "kestrova-room"))
        self.conf = os.path.join(self.dir, "supervisord.conf")
        with open(self.conf, "w") as f:
            f.write("""[unix_http_server]
file=%(d)s/supervisor.sock
[supervisord]
nodaemon=true
logfile=%(d)s/supervisord.log
pidfile=%(d)s/supervisord.pid
childlogdir=%(d)s
[rpcinterface:supervisor]
supervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface
[supervisorctl]
serverurl=unix://%(d)s/supervisor.sock
[program:room]
command=%(d)s/kestrova-room
autorestart=true
startsecs=0
stopwaitsecs=5
environment=KESTROVA_FAKE_JOURNAL="%(d)s/journal.txt"
""" % {"d": self.dir})
    def start(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(peers, "usr/bin/supervisord"),
                                      "-c", self.conf], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.top = self.proc.pid
        poll(self.program_starts)
        poll(lambda: os.path.exists(os.path.join(self.dir, "supervisor.sock")))
    def settled(self):
        return self.program_pid() and alive(self.program_pid())
    def stop_command(self):
        prog = self.program_pid()
        t0 = time.monotonic_ns()
        subprocess.run(["/usr/bin/python3", os.path.join(peers, "usr/bin/supervisorctl"), "-c", self.conf,
                        "stop", "room"], env=env, check=True, stdout=subprocess.DEVNULL)
        return (wait_gone([prog]) - t0) / 1e6
    def stop_signal(self):
        everything = descendants(self.top)
        t0 = time.monotonic_ns()
        os.kill(self.top, signal.SIGTERM)
        return (wait_gone(everything) - t0) / 1e6

def crash_restart(peer, quiet=False):
    starts = peer.program_starts()
    t_start, pid = starts[-1]
    # let the program be up long enough that no supervisor throttles its restart
    left = UP_BEFORE_CRASH - (time.monotonic_ns() - t_start) / 1e9
    if left > 0:
        time.sleep(left)
    # Woken by the journal's writes: a poller would take CPU from the restart.
    watch = bench_support.FolderWatch(peer.dir)
    try:
        os.kill(pid, signal.SIGUSR1)
        # re-checked every 20 ms too, for what no write announces (an end)
        if quiet:
            time.sleep(0.05)
        def woken(cond):
            return bench_support.wait(cond, "supervisors_bench", step=0.02, trace=True,
                                      watch=None if quiet else watch)
        ended = woken(lambda: [e for e in journal(peer.journal, "exit", peer.role) if e[1] == pid])
        back = woken(lambda: [s for s in peer.program_starts() if s[0] > ended[0][0]])
        woken(peer.settled)
    finally:
        watch.close()
    return (back[0][0] - ended[0][0]) / 1e6

def idle(peer, seconds=2.0):
    time.sleep(0.3)
    own = peer.own_pids()
    s0, t0 = status_sum(own, ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")), time.monotonic()
    time.sleep(seconds)
    rate = (status_sum(own, ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")) - s0) / (time.monotonic() - t0)
    return rate, status_sum(own, ("VmRSS",))

def one_round(peer, results, crashes=2):
    r = results.setdefault(peer.name, {"crash": [], "cmd": [], "sig": [], "rss": [], "wake": []})
    peer.setup()
    peer.start()
    rate, rss = idle(peer)
    r["wake"].append(rate)
    r["rss"].append(rss)
    for _ in range(crashes):
        r["crash"].append(crash_restart(peer))
    r["cmd"].append(peer.stop_command())
    if not isinstance(peer, RoomService):
        # the peers' stop command leaves the supervisor up: end the tree by signal
        r["sig"].append(peer.stop_signal())
    else:
        peer.setup()
        peer.start()
        r["sig"].append(peer.stop_signal())
    reap()

def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]

def restart_only():
    rows = [LeastGroup("least group+wi", True), RoomService()] + ([RoomService("other service", tree=other)]
                                                                   if other else [])
    crashes = {}
    for n in range(rounds):
        for peer in rows:
            print("round %d: %s" % (n + 1, peer.name), file=sys.stderr, flush=True)
            peer.setup()
            peer.start()
            for _ in range(3):
                crashes.setdefault(peer.name, []).append(crash_restart(peer, quiet=True))
            peer.stop_signal() if isinstance(peer, LeastGroup) else peer.stop_command()
            reap()
    least = statistics.median(crashes["least group+wi"])
    print("crash -> restart, %d interleaved rounds of three crashes" % rounds)
    for peer in rows:
        c = crashes[peer.name]
        print("%-16s p25 %6.2f ms  p50 %6.2f ms  p75 %6.2f ms  p50 / least group+wi %.2fx"
              % (peer.name, pct(c, 25), statistics.median(c), pct(c, 75), statistics.median(c) / least))
    if other:
        print("other service: the room service of %s" % other)
    print("programs: %s" % fake)

def stop_only():
    quiet = float(os.environ.get("STOP_QUIET", "1"))
    rows = [RoomService(), Runit("runit")] + ([RoomService("other service", tree=other)] if other else []) \
        + [LeastGroup("least group+wi", True)]
    stops = {}
    loads = []
    for n in range(rounds):
        turn = n % len(rows)
        for peer in rows[turn:] + rows[:turn]:
            print("round %d: %s" % (n + 1, peer.name), file=sys.stderr, flush=True)
            peer.setup()
            peer.start()
            poll(peer.settled)
            time.sleep(quiet)
            loads.append(os.getloadavg()[0])
            if isinstance(peer, Runit):
                took = peer.exit_command()
                peer.stop_signal()
            else:
                took = peer.stop_command()
                if isinstance(peer, LeastGroup):
                    peer.stop_signal()   # its stop client's measure started it again
            stops.setdefault(peer.name, []).append(took)
            reap()
    runit = statistics.median(stops["runit"])
    print("stop by command until all is gone, %d interleaved rounds, each after %.1f s of quiet; load %.1f-%.1f"
          " (median %.1f), %d CPUs" % (rounds, quiet, min(loads), max(loads), statistics.median(loads),
                                       len(os.sched_getaffinity(0))))
    for peer in rows:
        c = stops[peer.name]
        print("%-16s p25 %6.2f ms  p50 %6.2f ms  p75 %6.2f ms  p50 / runit's sv exit %.2fx"
              % (peer.name, pct(c, 25), statistics.median(c), pct(c, 75), statistics.median(c) / runit))
    if other:
        print("room service p50 / other service p50: %.2fx"
              % (statistics.median(stops["room service"]) / statistics.median(stops["other service"])))
        print("other service: the room service of %s" % other)
    print("per round (ms): " + "; ".join("%s %s" % (p.name, " ".join("%.1f" % v for v in stops[p.name]))
                                          for p in rows))
    print("programs: %s" % fake)

if os.environ.get("STOP_ONLY") == "1":
    stop_only()
    sys.exit(0)

if os.environ.get("RESTART_ONLY") == "1":
    restart_only()
    sys.exit(0)

peers_list = [RoomService(), Runit("runit"), S6("s6", False), S6("s6 notify-fd", True), Supervisord("supervisord")]
references = [LeastGroup("least group+wi", True), LeastGroup("least group", False)]
if other:
    references.insert(0, RoomService("other service", tree=other))
results = {}
for n in range(rounds):
    for peer in peers_list + references:
        print("round %d: %s" % (n + 1, peer.name), file=sys.stderr, flush=True)
        one_round(peer, results)
slow = RoomService("room service, slow sibling", sibling_term_delay=200)
for n in range(rounds):
    one_round(slow, results, crashes=1)

cols = [("crash->restart p50", lambda r: statistics.median(r["crash"]), "%.2f ms"),
        ("crash->restart p90", lambda r: pct(r["crash"], 90), "%.2f ms"),
        ("stop (command) p50", lambda r: statistics.median(r["cmd"]), "%.2f ms"),
        ("stop (signal) p50", lambda r: statistics.median(r["sig"]), "%.2f ms"),
        ("RSS", lambda r: statistics.median(r["rss"]) / 1024.0, "%.1f MiB"),
        ("idle wake-ups", lambda r: statistics.median(r["wake"]), "%.2f /s")]
print("supervisors side by side, %d interleaved rounds, one supervised program (the journaling stand-in)" % rounds)
print("%-14s" % "" + "".join("%20s" % c[0] for c in cols))
for peer in peers_list + references:
    r = results[peer.name]
    print("%-14s" % peer.name + "".join("%20s" % (c[2] % c[1](r)) for c in cols))
ours = results["room service"]
line = "%-14s" % "ratio to best"
for c in cols:
    best = min(c[1](results[p.name]) for p in peers_list[1:])
    mine = c[1](ours)
    line += "%20s" % ("%.2fx" % (mine / best) if best > 0 else ("n/a (best 0)" if mine == 0 else "inf"))
print(line)
# the targets are set against runit, the fastest to restart
line = "%-14s" % "ratio to runit"
for c in cols:
    best = c[1](results["runit"])
    mine = c[1](ours)
    line += "%20s" % ("%.2fx" % (mine / best) if best > 0 else ("n/a (runit 0)" if mine == 0 else "inf"))
print(line)
print("least group+wi / least group: the least restart of the group in the room service's order, with and")
print("without the wait indicator (bench/least_group_supervisor; reference rows, not peers: its stop by signal")
print("ends the supervisor alone). Their crash->restart p50 is %.2fx and %.2fx runit's."
      % tuple(statistics.median(results[p.name]["crash"]) / statistics.median(results["runit"]["crash"])
              for p in references if isinstance(p, LeastGroup)))
r = results["room service, slow sibling"]
print("room service, SleepMode taking 200 ms to obey SIGTERM: crash->restart p50 %.2f ms, p90 %.2f ms"
      % (statistics.median(r["crash"]), pct(r["crash"], 90)))
least = {p.name: statistics.median(results[p.name]["crash"]) for p in references if isinstance(p, LeastGroup)}
for name in ["room service"] + (["other service"] if other else []):
    mine = statistics.median(results[name]["crash"])
    print("%s crash->restart p50 / least group+wi: %.2fx, / least group: %.2fx"
          % (name, mine / least["least group+wi"], mine / least["least group"]))
if other:
    print("other service: the room service of %s" % other)
PY
