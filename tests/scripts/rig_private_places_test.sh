#!/usr/bin/env bash
# The test rig's sandbox (tests/rig/sandbox) gives the command private copies of
# the places the station's programs and the tests write: /tmp, /dev/shm, /opt,
# the home folder and /var/lib/xkb. Each is another file system inside than
# outside; /tmp and /dev/shm start empty; a file made in each inside is not
# there outside afterwards (one that is, is removed again and named).
#
#   rig_private_places_test.sh SOURCE_DIR BUILD_DIR      (as root)
set -euo pipefail

if [ -z "${KESTROVA_RIG_INSIDE:-}" ]; then
  src=$(cd "$1" && pwd)
  build=$(cd "$2" && pwd)
  home=$(getent passwd "$(id -u)" | cut -d: -f6)
  places=(/tmp /dev/shm /opt "$home" /var/lib/xkb)
  probe="rig-private-probe.$$.$RANDOM"
  work=$(mktemp -d "$build/rig-private.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  for place in "${places[@]}"; do
    [ -d "$place" ] && stat -c '%n %d' "$place"
  done >"$work/outside"
  status=0
  "$src/tests/rig/sandbox" --init "$build/tests/rig/rig-init" \
    -- "$src/tests/scripts/rig_private_places_test.sh" "$probe" "${places[@]}" >"$work/inside" 2>&1 \
    || status=$?
  failures=0
  fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
  [ "$status" -eq 0 ] || fail "the run in the sandbox failed ($status): $(cat "$work/inside")"
  while read -r place device; do
    inside=$(awk -v p="$place" '$1 == "device" && $2 == p { print $3 }' "$work/inside")
    [ -n "$inside" ] || { fail "$place: not looked at inside"; continue; }
    [ "$inside" != "$device" ] || fail "$place is the machine's own inside the sandbox (device $device)"
    if [ -e "$place/$probe" ]; then
      rm -f "$place/$probe"
      fail "$place: the file made inside is in the machine's $place"
    fi
  done <"$work/outside"
  while read -r line; do
    fail "${line#not empty }"
  done < <(grep '^not empty' "$work/inside" || true)
  [ "$failures" -eq 0 ] || exit 1
  echo ok
  exit 0
fi

# ---------------------------------------------------------------- inside the rig
probe=$1; shift
for place in "$@"; do
  [ -d "$place" ] || continue
  echo "device $place $(stat -c '%d' "$place")"
  case "$place" in
    /tmp|/dev/shm) [ -z "$(ls -A "$place")" ] || echo "not empty $place: it starts with $(ls -A "$place" | head -5 | paste -sd ' ')" ;;
  esac
  : >"$place/$probe"
done
