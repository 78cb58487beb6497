#!/usr/bin/env bash
# Tests leave the machine's /tmp as they found it, and their own temporary files
# go: every test that runs outside the rig's sandbox (whose /tmp is private
# anyway) runs with ctest, as in a test run, in a private mount namespace whose
# /tmp is a new empty one; among them the crash dump tests, each of whose runs
# keeps a dump and logs in a temporary folder that the tools and lldb read.
# Nothing may have been made there, not even for a while (its modification
# time stays), and nothing may be left in the TMPDIR that the tests are given
# (the build folder's test-tmp). Without TMPDIR of its own, as a test run on a
# machine without one. The script tests (this one among them) are left out:
# they run builds and test runs of their own. Runs alone (RUN_SERIAL): nothing
# else writes in test-tmp meanwhile.
#
#   tmp_untouched_test.sh BUILD_DIR      (as root)
set -euo pipefail

if [ -z "${KESTROVA_TMP_PRIVATE:-}" ]; then
  build=$(cd "$1" && pwd)
  tmpdir=${TMPDIR:?tmp_untouched_test: TMPDIR is not set}
  [ "$(id -u)" -eq 0 ] || { echo "tmp_untouched_test: must run as root (a private mount of /tmp)"; exit 1; }
  work=$(mktemp -d "$build/tmp-untouched.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # The build's tests, as ctest runs them there.
  printf 'subdirs("%s")\n' "$build/tests" >"$work/CTestTestfile.cmake"
  ls -A "$tmpdir" | sort >"$work/tmpdir-before"
  status=0
  env -u TMPDIR KESTROVA_TMP_PRIVATE=1 unshare --mount --propagation private "$0" "$work" >"$work/out" 2>&1 \
    || status=$?
  ls -A "$tmpdir" | sort >"$work/tmpdir-after"
  fail() { echo "FAILED: $*"; echo "--- ctest"; cat "$work/ctest.log" 2>/dev/null; exit 1; }
  [ "$status" -eq 0 ] || { cat "$work/out"; fail "the private run failed ($status)"; }
  [ -s "$work/ctest.log" ] && grep -q '100% tests passed' "$work/ctest.log" || fail "the tests did not all pass"
  left=$(comm -13 "$work/tmpdir-before" "$work/tmpdir-after")
  [ -z "$left" ] || fail "left in $tmpdir: $left"
  [ ! -s "$work/tmp-left" ] || fail "left in /tmp: $(cat "$work/tmp-left")"
  [ "$(cat "$work/tmp-before")" = "$(cat "$work/tmp-after")" ] \
    || fail "something was made in /tmp for a while (its modification time changed)"
  echo ok
  exit 0
fi

# ------------------------------------------------- in the private mount namespace
work=$1
mount -t tmpfs -o mode=1777 tmp-untouched /tmp
stat -c '%y' /tmp >"$work/tmp-before"
(cd "$work" && ctest -j "$(nproc)" -LE '^(rig|scripts)$' --output-on-failure >"$work/ctest.log" 2>&1) || true
stat -c '%y' /tmp >"$work/tmp-after"
find /tmp -mindepth 1 >"$work/tmp-left"
