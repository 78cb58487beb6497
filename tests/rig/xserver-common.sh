# Shared by tests/rig/xvfb and tests/rig/xorg-dummy (sourced, not run).
# start_xserver WORKDIR COMMAND [ARGS...]: starts the X server COMMAND in the
# background with -displayfd, waits until it accepts clients and prints
# "DISPLAY PID" (e.g. ":3 1234"); on failure prints the server's log to
# standard error and exits with status 1. The server picks a free display
# number itself.

start_xserver() {
  local work=$1; shift
  mkdir -p "$work"
  : >"$work/display"
  # stdin/stdout/stderr away from the caller's pipes: the caller reads our
  # output up to its end, which must come when this script exits.
  "$@" -displayfd 3 3>"$work/display" </dev/null >"$work/server.out" 2>&1 &
  local pid=$! i display=""
  for ((i = 0; i < 300; i++)); do
    display=$(tr -d '[:space:]' <"$work/display")
    [ -n "$display" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  if [ -z "$display" ]; then
    kill "$pid" 2>/dev/null || true
    echo "$(basename "$0"): the X server did not start: $*" >&2
    tail -n 40 "$work/server.out" >&2 || true
    [ -f "$work/server.log" ] && tail -n 40 "$work/server.log" >&2
    exit 1
  fi
  echo ":$display $pid"
}

workdir_default() {
  mktemp -d "${TMPDIR:-/tmp}/kestrova-$1-XXXXXX"
}
