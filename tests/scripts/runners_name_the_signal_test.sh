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
. "$(dirname "$0")/runner_case.sh"
# check RUNNER WANTED-STATUS TEXT COMMAND: TEXT is what the output must hold,
# "" for a case that must not be said to have ended by a signal.
check() { runner_case "$1" "$2" "$3" 'ended by signal' "$4"; }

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
