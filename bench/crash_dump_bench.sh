#!/usr/bin/env bash
# Crash handler figures: the size of the dump and the time from the crash (the
# victim notes the monotonic clock just before it faults) to the end of the
# process as its parent sees it, for a program with 2, 31 and 32 threads.
# Build first:  cmake --build build/main --target crash_victim
#
#   bench/crash_dump_bench.sh [BUILD_DIR] [ROUNDS]     (defaults: build/main, 20)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/main}" && pwd)
rounds=${2:-20}
victim="$build/tests/manager/crash/crash_victim"
[ -x "$victim" ] || { echo "crash_dump_bench: $victim is not built" >&2; exit 2; }

python3 - "$victim" "$rounds" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time
victim, rounds = sys.argv[1], int(sys.argv[2])
for mode, threads in (("main", 1), ("main", 30), ("thread", 30)):
    times, sizes = [], []
    for _ in range(rounds):
        root = tempfile.mkdtemp(prefix="crash-bench-")
        try:
            os.mkdir(root + "/logs")
            env = dict(os.environ, CRASH_VICTIM_IDLE_THREADS=str(threads))
            p = subprocess.Popen([victim, mode, root + "/dumps/", root + "/logs", root + "/ready"], env=env)
            p.wait()
            ended = time.monotonic_ns()
            start = int(open(root + "/ready").read())
            dumps = os.listdir(root + "/dumps")
            assert len(dumps) == 1 and p.returncode < 0, (dumps, p.returncode)
            times.append((ended - start) / 1e6)
            sizes.append(os.path.getsize(root + "/dumps/" + dumps[0]))
        finally:
            shutil.rmtree(root)
    count = threads + (2 if mode == "thread" else 1)
    print(f"{mode:6} {count:2} threads: signal -> process end median {statistics.median(times):6.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f}); dump {statistics.median(sizes) / 1024:.0f} KiB")
PY
