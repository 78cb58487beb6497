# Sourced by the tests of the runners that ctest runs cases through. Defines
#   runner_case RUNNER WANTED-STATUS TEXT FORBIDDEN COMMAND
# which runs `sh -c COMMAND` through RUNNER (a program or a shell function),
# its output into "$work/out", and sets failed=1, showing that output, when
# the status is not WANTED-STATUS, when TEXT is given and the output does not
# hold it, or when TEXT is "" and the output matches the pattern FORBIDDEN
# (what the runner must not say of a case that did nothing wrong).
runner_case() {
  local runner=$1 want=$2 text=$3 forbidden=$4 cmd=$5 rc=0
  "$runner" sh -c "$cmd" >"$work/out" 2>&1 || rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAILED: $runner '$cmd' exited $rc, not $want:"; cat "$work/out"; failed=1
  elif [ -n "$text" ] && ! grep -qF "$text" "$work/out"; then
    echo "FAILED: $runner '$cmd' did not say \"$text\":"; cat "$work/out"; failed=1
  elif [ -z "$text" ] && grep -q "$forbidden" "$work/out"; then
    echo "FAILED: $runner '$cmd' said \"$forbidden\" of a case that did nothing wrong:"
    cat "$work/out"; failed=1
  fi
}
