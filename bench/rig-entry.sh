# Sourced by the shell benchmarks, which run inside the test rig's sandbox
# (private /tmp, settings folder, ports and pid namespace; needs root):
#
#   outside_rig                       true until the script runs in the sandbox
#   require_built NAME BUILD FILE...  ends the script (status 2) unless every
#                                     FILE under BUILD is built
#   enter_rig ROOT BUILD COMMAND...   runs COMMAND (the script again) in the
#                                     sandbox, its settings file seeded with
#                                     "{}", and ends the script with its status
#
#   if outside_rig; then
#     require_built my_bench "$build" bin/KestrovaRoomService tests/rig/rig-init
#     enter_rig "$root" "$build" "$root/bench/my_bench.sh" "$build" "$rounds"
#   fi

outside_rig() { [ -z "${KESTROVA_RIG_INSIDE:-}" ]; }

require_built() {
  local name=$1 build=$2 f
  shift 2
  for f in "$@"; do
    [ -x "$build/$f" ] || { echo "$name: $build/$f is not built" >&2; exit 2; }
  done
}

enter_rig() {
  local root=$1 build=$2
  shift 2
  # Global: the EXIT trap runs after this function has returned.
  rig_entry_seed=$(mktemp "$build/bench-settings.XXXXXX")
  echo '{}' >"$rig_entry_seed"
  trap 'rm -f "$rig_entry_seed"' EXIT
  KESTROVA_BUILD_DIR="$build" KESTROVA_SOURCE_DIR="$root" \
    "$root/tests/rig/sandbox" --init "$build/tests/rig/rig-init" --settings "$rig_entry_seed" -- "$@"
  exit $?
}
