#!/usr/bin/env bash
# The test suite's closing summary (scripts/ctest-summary) on a real ctest log:
# every test ctest ran is counted, and every one that did not pass is named,
# whether its name holds blanks (GoogleTest's parameterised cases) or not.
#   ctest_summary_test.sh SOURCE_DIR
set -euo pipefail
summary="$1/scripts/ctest-summary"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

long=AVeryLongSuiteNameThatFillsTheWholeWidthOfCtestsNameColumnAndMore.AndTheCaseNameToo
cat >"$work/CTestTestfile.cmake" <<CT
add_test([=[Suite.Passes]=] /bin/true)
add_test([=[Param/Case.Name/0  # GetParam() = 4]=] /bin/true)
add_test([=[Param/Case.Name/1  # GetParam() = "a b"]=] /bin/false)
add_test([=[$long]=] /bin/true)
add_test([=[Suite.Fails]=] /bin/false)
add_test([=[Suite.Skips]=] /bin/sh -c "exit 77")
set_tests_properties([=[Suite.Skips]=] PROPERTIES SKIP_RETURN_CODE 77)
add_test([=[Suite.NotRun]=] "$work/no-such-program")
CT
(cd "$work" && ctest >"$work/log" 2>&1) || true

"$summary" parse main "$work/log" >"$work/results"
status=0
"$summary" report "$work/results" >"$work/report" || status=$?

fail() { echo "FAILED: $*"; echo "--- ctest log"; cat "$work/log"; echo "--- report"; cat "$work/report"; exit 1; }
[ "$status" -eq 1 ] || fail "report exited $status, not 1"
[ "$(wc -l <"$work/results")" -eq 7 ] || fail "not all 7 tests counted"
tail -n 1 "$work/report" | grep -qx '3 passed, 3 failed, 1 skipped' || fail "wrong closing line"
for expected in \
    '  main: Param/Case.Name/1  # GetParam() = "a b" (Failed)' \
    '  main: Suite.Fails (Failed)' \
    '  main: Suite.NotRun (NotRun)'; do
  grep -qxF "$expected" "$work/report" || fail "missing: $expected"
done
grep -qxF "Passed main: $long" "$work/results" || fail "the long name was not read whole"
grep -qxF 'Passed main: Param/Case.Name/0  # GetParam() = 4' "$work/results" || fail "passed parameterised case not read"

# Nothing failed: exit 0; a failed step that is not a test still fails the run.
grep '^Passed ' "$work/results" >"$work/passed"
"$summary" report "$work/passed" >/dev/null || fail "a run with only passed tests reported failure"
echo "build: asan" >"$work/steps"
if "$summary" report "$work/passed" "$work/steps" >"$work/report"; then fail "a failed step was not reported"; fi
grep -qxF '  build: asan' "$work/report" || fail "the failed step is not named"
echo "ok"
