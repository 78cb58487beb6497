#!/usr/bin/env bash
# How scripts/run-station finds the station's processes and windows
# (tests/rig/station-helpers.sh, the same functions): the newest room manager
# is the newest process of its program whose parent is not one of them (a
# child the manager forked is not a manager); the wait indicator's windows are
# those of its class that carry the pid of a process of its program, read from
# one xdotool answer (here a stand-in's, for processes made here).
#   station_looks_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2 # read by the helpers (the programs' paths); nothing is written there
work=$(mktemp -d)
started=()
trap 'kill "${started[@]}" 2>/dev/null; wait; rm -rf "$work"' EXIT
. "$src/tests/rig/station-helpers.sh"

failures=0
expect() { # what, expected, got
  [ "$2" = "$3" ] || { echo "FAILED: $1: \"$3\", not \"$2\""; failures=$((failures + 1)); }
}
# up FILE: waits until the process that makes FILE has made it.
up() { wait_for 60 test -e "$1"; }

# Room managers: copies of bash under the manager's name, which wait on a FIFO
# (a builtin: no other program runs in them). An older one, then one that forks
# a child running the same program.
manager_exe="$work/kestrova-room-manager"
cp /bin/bash "$manager_exe"
mkfifo "$work/hold"
hold='read -t 60 <>"$2"'
"$manager_exe" -c ": >\"\$1\"; $hold" _ "$work/older" "$work/hold" >/dev/null 2>&1 & started+=($!)
older=$!
up "$work/older"
"$manager_exe" -c "\"\$0\" -c ': >\"\$1\"; $hold' _ \"\$1\" \"\$2\" & $hold" "$manager_exe" "$work/child" "$work/hold" \
  >/dev/null 2>&1 & started+=($!)
newest=$!
up "$work/child"
expect "the newest manager (not its child)" "$newest" "$(newest_manager)"
kill "$newest"
wait "$newest" 2>/dev/null || true
# Its child is left, a manager whose parent has gone: the newest now.
child=$(pids_of_exe "$manager_exe" | grep -vx "$older")
expect "one manager besides the older one" 1 "$(wc -l <<<"$child")"
started+=($child)
expect "the orphaned child" "$child" "$(newest_manager)"

# The wait indicator: a copy of sleep under its name; the stand-in xdotool
# answers with the pids of the windows found, then their geometries.
indicator_exe="$work/kestrova-room-wait-indicator"
cp /bin/sleep "$indicator_exe"
"$indicator_exe" 60 >/dev/null 2>&1 & started+=($!)
indicator=$!
mkdir "$work/bin"
cat >"$work/bin/xdotool" <<'SH'
#!/bin/sh
echo "$*" >>"$XDOTOOL_CALLS"
cat "$XDOTOOL_ANSWER"
SH
chmod +x "$work/bin/xdotool"
export PATH="$work/bin:$PATH" XDOTOOL_CALLS="$work/xdotool-calls" XDOTOOL_ANSWER="$work/answer"
geometry() { printf 'WINDOW=%s\nX=%s\nY=%s\nWIDTH=%s\nHEIGHT=%s\nSCREEN=0\n' "$@"; }
# case: the answer, the windows expected (";" between lines)
while IFS='|' read -r what answer expected; do
  expected=$(tr ';' '\n' <<<"$expected")
  eval "$answer" >"$work/answer"
  : >"$XDOTOOL_CALLS"
  expect "$what" "$expected" "$(indicator_windows)"
  expect "$what: one xdotool call" 1 "$(wc -l <"$XDOTOOL_CALLS")"
done <<CASES
two windows of the indicator|echo $indicator; echo $indicator; geometry 11 720 380 480 320; geometry 12 2320 200 480 320|$indicator 11 480x320+720+380;$indicator 12 480x320+2320+200
one of another process|echo 1; echo $indicator; geometry 11 0 0 10 10; geometry 12 2320 200 480 320|$indicator 12 480x320+2320+200
a window without a pid ends the answer|echo $indicator|
CASES
grep -q -- "--classname ^kestrova-room-wait-indicator\\$ " "$XDOTOOL_CALLS" \
  || { echo "FAILED: not searched by the indicator's class: $(cat "$XDOTOOL_CALLS")"; failures=$((failures + 1)); }
kill "$indicator"; wait "$indicator" 2>/dev/null || true
expect "no indicator running: no window, no call" "" "$(: >"$XDOTOOL_CALLS"; indicator_windows; cat "$XDOTOOL_CALLS")"

[ "$failures" -eq 0 ] || exit 1
echo ok
