#!/usr/bin/env bash
# Tests leave the machine's /tmp as they found it, and their temporary files
# go: cmake/private-tmp-runner, which runs every case outside the rig, fails a
# case that made anything in /tmp (left there, or made and removed again) or
# left anything in its TMPDIR, passes one that cleaned up after itself, keeps a
# failed case's exit code, and lets nothing a case makes reach the machine's
# /tmp. Stand-in cases are small shell commands.
#   private_tmp_runner_test.sh SOURCE_DIR      (as root)
set -euo pipefail
runner=$1/cmake/private-tmp-runner
[ "$(id -u)" -eq 0 ] || { echo "private_tmp_runner_test: must run as root (a private mount of /tmp)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A name of this run's own in the machine's /tmp, which no case may make.
mark="kestrova-runner-check-$$-$RANDOM"

failed=0
. "$(dirname "$0")/runner_case.sh"
# case: expected exit code, text the runner's output must hold ("" for none), command
check() {
  runner_case "$runner" "$1" "$2" 'private-tmp-runner' "$3"
  if [ -e "/tmp/$mark" ]; then
    echo "FAILED: '$3' reached the machine's /tmp"; rm -rf "/tmp/$mark"; failed=1
  fi
}

check 1 "left in /tmp (not in its TMPDIR): /tmp/$mark" "touch /tmp/$mark"
check 1 "left in /tmp (not in its TMPDIR): /tmp/$mark" "mkdir /tmp/$mark"
check 1 "made something in /tmp (not in its TMPDIR) for a while" "touch /tmp/$mark && rm /tmp/$mark"
check 1 "left in its TMPDIR: " "mktemp -d >/dev/null"
check 1 "left in its TMPDIR: " "touch \"\$TMPDIR/$mark\""
check 0 "" "d=\$(mktemp -d) && touch \"\$d/f\" && rm -r \"\$d\""
check 0 "" "case \"\$TMPDIR\" in /tmp/*) ;; *) exit 9 ;; esac"
# The runtime folder is the case's own, as a session's would be, and not judged.
check 0 "" "[ \"\$XDG_RUNTIME_DIR\" != \"\$TMPDIR\" ] && mkdir \"\$XDG_RUNTIME_DIR/$mark\""
check 3 "" "exit 3"
# A failed case that also left something: its own exit code, and what it left said.
check 4 "left in /tmp (not in its TMPDIR): /tmp/$mark" "touch /tmp/$mark; exit 4"
# The listing of a program's cases runs as it is.
out=$("$runner" sh -c 'echo "$TMPDIR|$0"' --gtest_list_tests 2>&1)
[ "$out" = "${TMPDIR:-}|--gtest_list_tests" ] || { echo "FAILED: the listing ran as '$out'"; failed=1; }

[ "$failed" -eq 0 ] && echo ok
