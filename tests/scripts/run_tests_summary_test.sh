#!/usr/bin/env bash
# The test command (scripts/run-tests, itself) ends with its summary whatever
# failed: it runs here in a small tree of its own (its scripts linked in, a
# CMake project without tests, an install-deps that fails as it does offline),
# and must name the failed installation, the AddressSanitizer build that fails
# (made in the background while the main tests run) and each build folder whose
# tests did not run, and close with "0 passed, 0 failed, 0 skipped" and a
# failing status. A background build the run waits for runs at the run's own
# priority.
# Its test steps say that ctest lists the tests first; "--help" of it and of
# scripts/run-station prints the usage line and runs nothing.
#   run_tests_summary_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree="$work/tree"
mkdir -p "$tree/scripts"
for script in run-tests run-station ctest-summary build-options.sh; do
  ln -s "$src/scripts/$script" "$tree/scripts/$script"
done
cat >"$tree/scripts/install-deps" <<'SH'
#!/bin/sh
echo "npm error code EAI_AGAIN" >&2
exit 1
SH
chmod +x "$tree/scripts/install-deps"
# Configured with the test command's options (unused here), no tests; the
# ThreadSanitizer step builds the target of its tests; the AddressSanitizer
# build fails.
cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(no_tests NONE)
if(KESTROVA_SANITIZE STREQUAL "address,undefined")
  message(FATAL_ERROR "no sanitizer build here")
endif()
add_custom_target(tests-tsan COMMAND sh ${CMAKE_SOURCE_DIR}/priority-check.sh)
CMAKE
# The ThreadSanitizer build, made in the background, goes on once the run
# waits for it, and must then run at the run's own priority (the one run-tests
# was started with), not at the lowest it has while tests run: it fails after
# ten seconds at another one.
cat >"$tree/priority-check.sh" <<'SH'
until grep -q '^===== waiting for the background build: thread sanitizer' "$RUN_OUT"; do sleep 0.1; done
tries=0
while [ "$(nice)" != "$RUN_PRIORITY" ]; do
  tries=$((tries + 1))
  if [ "$tries" -ge 100 ]; then
    echo "made at niceness $(nice) while the run waited for it"
    exit 1
  fi
  sleep 0.1
done
SH
export RUN_OUT="$work/out" RUN_PRIORITY
RUN_PRIORITY=$(nice)

fail() { echo "FAILED: $*"; echo "--- run-tests"; cat "$work/out"; exit 1; }

# --help of the two commands: their usage line, and nothing run.
for command in run-tests run-station; do
  status=0
  "$tree/scripts/$command" --help >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 0 ] && [ "$(wc -l <"$work/out")" -eq 1 ] && grep -q "^usage: scripts/$command " "$work/out" \
    || fail "$command --help: status $status"
done
[ ! -e "$tree/build" ] || fail "--help ran something"

status=0
"$tree/scripts/run-tests" >"$work/out" 2>&1 || status=$?

[ "$status" -ne 0 ] || fail "run-tests exited 0"
tail -n 1 "$work/out" | grep -qx '0 passed, 0 failed, 0 skipped' || fail "no closing line"
result=$(sed -n '/^===== result$/,$p' "$work/out")
for expected in '  install-deps --tests' '  tests: main (none ran)' '  build: asan' \
    '  tests: tsan (none ran)'; do
  grep -qxF -- "$expected" <<<"$result" || fail "not named among the failures: $expected"
done
! grep -qxF '  tests: asan (none ran)' <<<"$result" || fail "the failed build's tests were run"
! grep -qxF '  build: tsan' <<<"$result" || fail "the build the run waited for was not made at its priority"
grep -q 'no sanitizer build here' "$work/out" || fail "the failed build's log was not shown"
# The test steps that ran say what ctest does before the first test.
[ "$(grep -c "^ctest lists every test program's cases first" "$work/out")" -eq 2 ] || fail "no word on the listing"
echo ok
