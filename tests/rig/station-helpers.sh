# Shell helpers for scripts that run the whole station in the rig's scene
# (scripts/run-station, bench/station_bench.sh). Source it after loading the
# scene's scene.env (tests/rig/station-scene) with `set -a; . scene.env`;
# needs $build (the build folder).

settings=/opt/kestrova/room/var/lib/KestrovaRoomService/settings.json
station_home=$(getent passwd "$(id -u)" | cut -d: -f6)
station_logs="$station_home/.config/kestrova/room/logs"
manager_exe="$build/bin/kestrova-room-manager"
indicator_exe="$build/bin/kestrova-room-wait-indicator"
station_pin=4711

# wait_for SECONDS COMMAND...: polls COMMAND every 20 ms until it succeeds; the
# limit only ends a failing wait.
wait_for() {
  local limit=$(( $1 * 50 )); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.02; done
  return 1
}
setting() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$settings" "$1"; }
# The station's web manager: "Auto start", full screen on the second monitor,
# opened as administrator with the PIN; further "key=json" pairs may follow.
configure_station() {
  python3 - "$settings" "$SCENE_SECOND_MONITOR" "$station_pin" "$@" <<'PY'
import json, sys
path, monitor, pin = sys.argv[1:4]
s = json.load(open(path))
s.update(webMgrStartMode="Auto start", webMgrPosition="Full screen", isWebMgrMonitorDefault=False,
         webMonitorId=monitor, isOpenAsAdmin=True, pin=pin)
for pair in sys.argv[4:]:
    key, value = pair.split("=", 1)
    s[key] = json.loads(value)
json.dump(s, open(path, "w"), indent=4)
PY
}
alive() { [ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
# Live processes whose executable is $1.
pids_of_exe() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ] && alive "${p#/proc/}" && echo "${p#/proc/}"
  done
  return 0
}
room_pid() { pgrep -f "^$SCENE_STATION/kestrova-room( |\$)" | head -1; }
manager_log() { cat "$station_logs/roomManager/"*.txt 2>/dev/null; }
# How many manager runs have initialised so far.
manager_ready_count() { manager_log | grep -c "Initialize the Room Manager was successful" || true; }
# How often the control page reported itself loaded with the PIN.
page_reports() { grep -c "^/shown?pin=$station_pin&" "$SCENE_PAGE_JOURNAL" || true; }
# Visible windows of a process: "id x y width height" per line (optionally
# only those whose name matches $2).
windows_of() {
  local w X Y WIDTH HEIGHT SCREEN WINDOW
  for w in $(xdotool search --all --onlyvisible --pid "$1" ${2:+--name "$2"} 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    echo "$w $X $Y $WIDTH $HEIGHT"
  done
}
# The manager $1 shows the page full screen on the second monitor, and the page
# has reported itself more than $2 times.
# (No early-ending reader in these pipelines: under pipefail the writer's
# SIGPIPE would fail them.)
page_on_second() { [ "$(page_reports)" -gt "$2" ] && windows_of "$1" | grep " 1920 0 1280 720$" >/dev/null; }
# The manager's tray icon (22x22 in trayer); sets $icon.
find_icon() { icon=$(windows_of "$1" | awk '$4 == 22 && $5 == 22 && !found {print $1; found = 1}'); [ -n "$icon" ]; }
# The settings window of the manager $1; sets $settings_window.
# (The web window has the same name; the settings window is the narrow one.)
find_settings() {
  settings_window=$(windows_of "$1" '^Kestrova Room Service$' | awk '$4 < 1000 && !found {print $1; found = 1}')
  [ -n "$settings_window" ]
}
# The newest manager process (a closing one may still run beside it; a child
# the manager forked and that has not yet run its own program is left out).
newest_manager() {
  local p parent
  for p in $(pids_of_exe "$manager_exe" | sort -n); do
    parent=$(awk '/^PPid:/ {print $2}' "/proc/$p/status" 2>/dev/null)
    [ "$(readlink "/proc/$parent/exe" 2>/dev/null)" = "$manager_exe" ] || echo "$p"
  done | tail -1
}
# Opens the tray menu of the manager $1 (icon $icon) and picks "Settings ...".
tray_settings() {
  local shown; shown=$(windows_of "$1" | wc -l)
  xdotool mousemove --window "$icon" 11 11 click 3
  # The open menu is one more visible window of the manager.
  menu_open() { [ "$(windows_of "$1" | wc -l)" -gt "$2" ]; }
  wait_for 60 menu_open "$1" "$shown" || return 1
  xdotool key Down Return
}
indicator_visible() {
  local p; for p in $(pids_of_exe "$indicator_exe"); do [ -n "$(windows_of "$p")" ] && return 0; done; return 1
}
now_ns() { date +%s%N; }
