#!/usr/bin/env bash
# A case that ends without a result of its own (a crash, a kill) says which
# signal ended it: both ways ctest runs a case, cmake/rig-test-runner (the
# rig's init) and cmake/private-tmp-runner, name the signal in the case's
# output and keep the status 128 + its number; a case that exits, whatever
# its code, is not said to have ended by a signal. Stand-in cases are small
# shell commands that kill themselves.
#   runners_name_the_signal_test.sh SOURCE_DIR BUILD_DIR      (as root)
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "runners_name_the_signal_test: must run as root (the rig, a private /tmp)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rig() { "$src/cmake/rig-test-runner" "$build/tests/rig/rig-init" --keep "$src/tests/rig" -- "$@"; }
tmp() { "$src/cmake/private-tmp-runner" "$@"; }

failed=0
# check RUNNER WANTED-STATUS TEXT COMMAND: TEXT is what the output must hold,
# "" for a case that must not be said to have ended by a signal.
check() {
  local runner=$1 want=$2 text=$3 cmd=$4 rc=0
  "$runner" sh -c "$cmd" >"$work/out" 2>&1 || rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAILED: $runner '$cmd' exited $rc, not $want:"; cat "$work/out"; failed=1
  elif [ -n "$text" ] && ! grep -qF "$text" "$work/out"; then
    echo "FAILED: $runner '$cmd' did not say \"$text\":"; cat "$work/out"; failed=1
  elif [ -z "$text" ] && grep -q 'ended by signal' "$work/out"; then
    echo "FAILED: $runner '$cmd' was said to have ended by a signal:"; cat "$work/out"; failed=1
  fi
}

for runner in rig tmp; do
  check $runner 139 "ended by signal 11 (SIGSEGV" 'echo started; kill -SEGV $$'
  check $runner 134 "ended by signal 6 (SIGABRT" 'kill -ABRT $$'
  check $runner 137 "ended by signal 9 (SIGKILL" 'kill -KILL $$'
  check $runner 0 "" 'echo fine'
  check $runner 3 "" 'exit 3'
done
# The rig's init sees how the case ended, not only its status, and names the
# program that a signal ended.
check rig 139 "" 'exit 139'
check rig 139 "sh ended by signal 11 (SIGSEGV: Segmentation fault)" 'kill -SEGV $$'

[ "$failed" -eq 0 ] && echo ok
