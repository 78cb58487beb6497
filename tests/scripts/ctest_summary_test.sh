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

# The excerpts: each failure's place and what it expected, from a log of a run
# with --output-on-failure; at most 8 lines a failure and 80 in all.
mkdir "$work/excerpts"
cat >"$work/excerpts/fails.sh" <<'SH'
#!/bin/sh
echo "[ RUN      ] Suite.Fails"
for n in 1 2 3 4 5 6 7 8 9 10 11 12; do
  printf '/src/a_test.cpp:%s: Failure\nExpected equality of these values:\n  got\n    Which is: %s\n  want\n' "$n" "$n"
  for k in 1 2 3 4 5; do echo "  filler $k"; done
done
exit 1
SH
chmod +x "$work/excerpts/fails.sh"
cat >"$work/excerpts/CTestTestfile.cmake" <<CT
add_test([=[Suite.Passes]=] /bin/echo "a_test.cpp:1: all fine")
add_test([=[Suite.Fails]=] "$work/excerpts/fails.sh")
CT
(cd "$work/excerpts" && ctest --output-on-failure >"$work/excerpts/log" 2>&1) || true
"$summary" excerpts "$work/excerpts/log" >"$work/excerpt"
grep -qxF '/src/a_test.cpp:1: Failure' "$work/excerpt" || fail "the first failure's place is missing"
grep -qxF '    Which is: 1' "$work/excerpt" || fail "what the first failure got is missing"
grep -q 'filler 4' "$work/excerpt" && fail "more than 8 lines of one failure"
[ "$(wc -l <"$work/excerpt")" -eq 80 ] || fail "not cut at 80 lines: $(wc -l <"$work/excerpt")"
grep -q 'all fine' "$work/excerpt" && fail "a passed test's output was taken"
echo "ok"
