#!/usr/bin/env bash
# The test rig leaves the real home folder as it found it: the whole station
# runs in the rig's station scene (the service; the real room manager with its
# QML tray and Qt WebEngine page on Xorg with Mesa, its lock folder
# ~/.kestrova-room; the settings and logs under ~/.config), with the programs'
# own defaults for where caches and data go; the home folder's mode, owner and
# times, and those of every entry two levels down with their sizes, are the
# same afterwards.
# Runs alone (RUN_SERIAL): the other tests then cannot change the home folder
# meanwhile, so every change seen is the station run's. Writes only under BUILD.
#
#   home_untouched_test.sh SOURCE_DIR BUILD_DIR      (as root)
set -euo pipefail

if [ -z "${KESTROVA_RIG_INSIDE:-}" ]; then
  src=$(cd "$1" && pwd)
  build=$(cd "$2" && pwd)
  home=$(getent passwd "$(id -u)" | cut -d: -f6)
  work=$(mktemp -d "$build/home-untouched.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  snapshot() {
    stat -c '%A %U %G %Y %Z %n' "$home"
    find "$home" -mindepth 1 -maxdepth 2 -printf '%M %u %g %s %T@ %C@ %p\n' | sort -k7
  }
  snapshot >"$work/before"
  KESTROVA_BUILD_DIR="$build" KESTROVA_SOURCE_DIR="$src" \
    "$src/tests/rig/sandbox" --init "$build/tests/rig/rig-init" --settings "$src/src/settings/default-settings.json" \
    -- "$src/tests/scripts/home_untouched_test.sh" "$src" "$build" \
    || { echo "the station did not run in the rig"; exit 1; }
  snapshot >"$work/after"
  if ! diff "$work/before" "$work/after"; then
    echo "the home folder $home changed (< before, > after the rig run)"
    exit 1
  fi
  echo ok
  exit 0
fi

# ---------------------------------------------------------------- inside the rig
root=$1 build=$2
fail() { echo "home_untouched_test: $*" >&2; exit 1; }
scene=/tmp/scene
"$root/tests/rig/station-scene" "$scene" >/dev/null || fail "the scene could not be set up"
set -a; . "$scene/scene.env"; set +a
. "$root/tests/rig/station-helpers.sh"
configure_station
"$SCENE_STATION/KestrovaRoomService" install || fail "install failed"
manager_up() { [ "$(manager_ready_count)" -ge 1 ]; }
wait_for 120 manager_up || fail "the room manager did not start"
manager=$(newest_manager)
kill -USR2 "$(room_pid)"
wait_for 120 page_on_second "$manager" 0 || fail "the page did not show"
"$SCENE_STATION/KestrovaRoomService" uninstall || fail "uninstall failed"
nothing_left() { [ -z "$(pids_of_exe "$manager_exe")$(pgrep -f "^$SCENE_STATION/" || true)" ]; }
wait_for 60 nothing_left || fail "the station's programs did not end"
