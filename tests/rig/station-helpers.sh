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
# limit only ends a failing wait (counted in seconds, as a slow COMMAND, such
# as taking a picture, would stretch a count of tries).
wait_for() {
  local end=$(( SECONDS + $1 )); shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.02
  done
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
# The sandbox's processes and their executables, "pid<TAB>exe" a line, read
# from /proc in one pass (one find, whatever the number of processes: under
# load every program started costs a good part of a second). A zombie has no
# executable and is left out, and so is a process that ends meanwhile.
process_table() { find /proc/[0-9]*/exe -maxdepth 0 -printf '%h\t%l\n' 2>/dev/null | sed 's|^/proc/||' || true; }
# Live processes whose executable is $1.
pids_of_exe() { process_table | awk -F '\t' -v exe="$1" '$2 == exe { print $1 }'; }
room_pid() { pgrep -f "^$SCENE_STATION/kestrova-room( |\$)" | head -1; }
# The running room stand-in found the file of its "restart-unless" directive
# (tests/fakes/programs/FakeProgram.cpp) and asks for no restart.
room_resting() {
  local p; p=$(room_pid); [ -n "$p" ] || return 1
  awk -F '\t' -v pid="$p" '$2 == "restart-unless" && $3 == "kestrova-room" && $4 == pid && $5 == "resting" { found = 1 }
    END { exit !found }' "$SCENE_STATION/journal.txt"
}
manager_log() { cat "$station_logs/roomManager/"*.txt 2>/dev/null; }
# How many manager runs have initialised so far.
manager_ready_count() { manager_log | grep -c "Initialize the Room Manager was successful" || true; }
# How often the control page reported itself loaded with the PIN.
page_reports() { grep -c "^/shown?pin=$station_pin&" "$SCENE_PAGE_JOURNAL" || true; }
# Visible windows of a process: "id x y width height" per line (optionally
# only those whose name matches $2). One xdotool call: the search hands its
# windows to the geometry query (a chained search needs a pattern: "^" takes
# every name, the empty one too).
windows_of() {
  xdotool search --all --onlyvisible --pid "$1" --name "${2:-^}" getwindowgeometry --shell %@ 2>/dev/null |
    awk -F = '{ v[$1] = $2 } $1 == "SCREEN" { print v["WINDOW"], v["X"], v["Y"], v["WIDTH"], v["HEIGHT"] }'
  return 0
}
# The manager $1 shows the page full screen on the second monitor, and the page
# has reported itself more than $2 times.
# (No early-ending reader in these pipelines: under pipefail the writer's
# SIGPIPE would fail them.)
page_on_second() { [ "$(page_reports)" -gt "$2" ] && windows_of "$1" | grep " 1920 0 1280 720$" >/dev/null; }
# page_told_on_second MANAGER REPORTS: page_on_second; until then the room
# tells the manager its page's address again, once a second at most (a
# datagram that comes before the manager listens for it is lost).
page_told_on_second() {
  page_on_second "$1" "$2" && return 0
  if [ "${_page_told_at:-}" != "$SECONDS" ]; then
    _page_told_at=$SECONDS
    kill -USR2 "$(room_pid)" 2>/dev/null || true
  fi
  return 1
}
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
  local managers p stat parent newest=0
  managers=" $(pids_of_exe "$manager_exe" | tr '\n' ' ') "
  for p in $managers; do
    # "pid (name) state ppid ...": the name may hold blanks and parentheses.
    read -r stat 2>/dev/null <"/proc/$p/stat" || continue
    stat=${stat##*) }
    parent=${stat#* }; parent=${parent%% *}
    [[ "$managers" == *" $parent "* ]] && continue
    [ "$p" -gt "$newest" ] && newest=$p
  done
  [ "$newest" -eq 0 ] || echo "$newest"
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
# Looks of indicator_visible so far, and those that found an indicator running.
indicator_looks=0 indicator_running=0
indicator_visible() {
  indicator_looks=$((indicator_looks + 1))
  [ -n "$(pids_of_exe "$indicator_exe")" ] && indicator_running=$((indicator_running + 1))
  [ -n "$(indicator_windows)" ]
}
# The number of monitors (xrandr is asked once).
monitor_count() {
  [ -n "${_monitor_count:-}" ] || _monitor_count=$(xrandr --listmonitors | awk 'NR == 1 {print $2}')
  echo "$_monitor_count"
}

# Pictures (ImageMagick's import). On this X server a window that has not drawn
# yet shows in a picture what the screen showed there before it opened (the
# programs' windows have no background of their own): one flat colour (the
# root's black, trayer's panel) or what lay beneath it. A picture counts as
# drawn when it has at least $picture_colours colours (the sparest one, the
# first monitor, black but for the tray with its icon, has some 80) and, for a
# window, when at least half of its pixels differ from a picture of the whole
# screen taken before the window opened. The checks of a picture (picture_drawn,
# window_picture_drawn, windows_drawn_in) need no X server: the scripts' tests
# (tests/scripts/station_pictures_test.sh) run them on stored pictures.
picture_colours=16
colours() { identify -format '%k' "$1" 2>/dev/null || echo 0; }
# picture_drawn FILE: FILE is not one flat colour (nor nearly).
picture_drawn() { [ "$(colours "$1")" -ge "$picture_colours" ]; }
# differing_pixels A B: how many pixels of the pictures A and B differ (each
# may be "FILE[WIDTHxHEIGHT+X+Y]", that part of FILE).
differing_pixels() {
  # compare prints the number (large ones as 1.2e+06) and exits 1 when there
  # are any; an error text (pictures of different sizes) counts as none.
  local d; d=$(compare -metric AE "$1" "$2" null: 2>&1) || true
  awk -v d="$d" 'BEGIN { printf "%d\n", d + 0 }'
}
# window_picture_drawn BEFORE PICTURE GEOMETRY: PICTURE of the window at
# GEOMETRY (WIDTHxHEIGHT+X+Y; PICTURE may be "FILE[GEOMETRY]", that part of a
# picture of the screen) shows it drawn: not flat, and differing from the same
# part of BEFORE in at least half of its pixels. Sets window_report: what it
# showed.
window_picture_drawn() {
  local before=$1 picture=$2 geometry=$3 size=${3%%+*} colours differing
  local pixels=$(( ${size%x*} * ${size#*x} ))
  colours=$(colours "$picture")
  differing=$(differing_pixels "$before[$geometry]" "$picture")
  window_report="window $geometry: $colours colours, $differing of $pixels pixels not as before"
  [ "$colours" -ge "$picture_colours" ] && [ "$differing" -ge $((pixels / 2)) ]
}
# windows_drawn BEFORE PICTURE GEOMETRY [PICTURE GEOMETRY]...: each PICTURE
# (of one window, or "FILE[GEOMETRY]", that part of a picture of the screen)
# shows its window at GEOMETRY drawn (window_picture_drawn). Sets
# drawn_report: what each window showed.
windows_drawn() {
  local before=$1 drawn=0; shift
  drawn_report=""
  while [ $# -ge 2 ]; do
    window_picture_drawn "$before" "$1" "$2" || drawn=1
    drawn_report+="${drawn_report:+; }$window_report"
    shift 2
  done
  return $drawn
}
# take_picture FILE IMPORT_OPTIONS...: FILE is replaced only by a whole picture.
take_picture() {
  local file=$1; shift
  local taking="${file%.*}.taking.${file##*.}" # import takes the format from the name
  import "$@" "$taking" && mv "$taking" "$file"
}
# drawn_picture FILE IMPORT_OPTIONS...: takes the picture and succeeds when it
# has drawn.
drawn_picture() { take_picture "$@" && picture_drawn "$1"; }
# window_drawn BEFORE WINDOW FILE: takes the picture of WINDOW and succeeds
# when it has drawn.
window_drawn() {
  local before=$1 w=$2 file=$3 X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || return 1
  take_picture "$file" -window "$w" && window_picture_drawn "$before" "$file" "${WIDTH}x$HEIGHT+$X+$Y"
}
# picture SECONDS FILE IMPORT_OPTIONS...: takes a picture of (part of) the
# screen again until it is not flat; fails, keeping the last one, when it is
# still flat after SECONDS.
picture() {
  local limit=$1 file=$2; shift 2
  wait_for "$limit" drawn_picture "$file" "$@" && return 0
  echo "blank picture after $limit s: $file ($(colours "$file") colours)" >&2
  return 1
}
# window_picture SECONDS BEFORE WINDOW FILE: takes the picture of WINDOW again
# until it has drawn (window_drawn); fails when it has not after SECONDS.
window_picture() {
  wait_for "$1" window_drawn "$2" "$3" "$4" && return 0
  echo "blank picture after $1 s: $4 (${window_report:-window $3 not found})" >&2
  return 1
}
# screen_picture FILE: the whole screen, as the BEFORE of the pictures above.
screen_picture() { import -window root "$1"; }
# The wait indicator's visible windows: "pid window WIDTHxHEIGHT+X+Y" a line.
# One pass over /proc finds its processes, one xdotool call the visible windows
# of its name with the pids they carry, then their geometries (in the same
# order); a window counts only when its pid is one of those processes.
indicator_windows() {
  local pids
  pids=" $(pids_of_exe "$indicator_exe" | tr '\n' ' ') "
  [ -n "${pids// /}" ] || return 0
  xdotool search --all --onlyvisible --classname "^$(basename "$indicator_exe")\$" \
      getwindowpid %@ getwindowgeometry --shell %@ 2>/dev/null |
    awk -v pids="$pids" -F = '
      /^[0-9]+$/ { pid[++n] = $1; next }
      { v[$1] = $2 }
      $1 == "SCREEN" && index(pids, " " pid[++m] " ") {
        print pid[m], v["WINDOW"], v["WIDTH"] "x" v["HEIGHT"] "+" v["X"] "+" v["Y"] }'
  return 0
}
# What the tries of indicator_pictured saw: how many, how many found a window
# of the indicator on every monitor, took its pictures, found the windows
# changed after them, found them not drawn in them (the last one's
# drawn_report, and its pictures: pictured_raws).
pictured_tries=0 pictured_shown=0 pictured_taken=0 pictured_changed=0 pictured_undrawn=0 pictured_last=""
pictured_raws=()
# indicator_pictured BEFORE FILE: pictures the wait indicator's windows while
# it surely shows one on every monitor: the same windows of the same processes
# before and after they were taken (a window that closes does not come back
# under its number). Succeeds when each of them has drawn over BEFORE in its
# picture; FILE then shows them side by side, in the order of the monitors.
# Each window is read alone with xwd (its 480x320 part of the screen, one
# window after the other), not the whole 3200x1080 screen: under load the
# pictures must fit in the few seconds one round of the restart shows the
# indicator, and the whole screen, eleven times as many pixels, took up to
# 12 s to read at a load of 41. The pictures are checked as xwd wrote them
# (import would also compress them meanwhile); the PNG is made of pictures
# that passed. The last ones that did not stay in FILE's folder as
# "<FILE>.<n>.xwd" (see indicator_seen).
indicator_pictured() {
  local before=$1 file=$2 shown lines line window geometry n=0 taking=() raws=() judged=()
  pictured_tries=$((pictured_tries + 1))
  shown=$(indicator_windows)
  mapfile -t lines <<<"$shown"
  [ -n "$shown" ] && [ "${#lines[@]}" -ge "$(monitor_count)" ] || return 1
  pictured_shown=$((pictured_shown + 1))
  # Left to right, as the monitors are ("pid window WIDTHxHEIGHT+X+Y").
  mapfile -t lines < <(printf '%s\n' "${lines[@]}" | sort -t + -k 2,2n)
  for line in "${lines[@]}"; do
    read -r _ window geometry <<<"$line"
    n=$((n + 1))
    taking+=("${file%.*}.$n.taking.xwd")
    raws+=("${file%.*}.$n.xwd")
    judged+=("${raws[-1]}" "$geometry")
    xwd -id "$window" -silent -out "${taking[-1]}" || { rm -f "${taking[@]}"; return 1; }
  done
  pictured_taken=$((pictured_taken + 1))
  [ "$(indicator_windows)" = "$shown" ] || { pictured_changed=$((pictured_changed + 1)); rm -f "${taking[@]}"; return 1; }
  rm -f "${pictured_raws[@]}"
  pictured_raws=("${raws[@]}")
  for ((n = 0; n < ${#raws[@]}; n++)); do mv "${taking[n]}" "${raws[n]}"; done
  if ! windows_drawn "$before" "${judged[@]}"; then
    pictured_undrawn=$((pictured_undrawn + 1)); pictured_last=$drawn_report
    return 1
  fi
  pictured_raws=()
  pictures_side_by_side "$file" "${raws[@]}"
}
# pictures_side_by_side FILE PICTURE...: FILE shows the PICTUREs side by side,
# in the order given, and takes their place.
pictures_side_by_side() {
  local file=$1; shift
  convert "$@" +append "$file" && rm -f "$@"
}
# indicator_seen FILE: what the tries of indicator_pictured saw, in words; the
# last pictures that did not pass become FILE.
indicator_seen() {
  echo -n "$pictured_tries looks, a window of the indicator on every monitor in $pictured_shown,"
  echo -n " its windows pictured in $pictured_taken, $pictured_changed of them while the windows changed,"
  echo -n " $pictured_undrawn with a window not drawn"
  if [ ${#pictured_raws[@]} -gt 0 ] && pictures_side_by_side "$1" "${pictured_raws[@]}" 2>/dev/null; then
    echo -n " (the last ones, $1: $pictured_last)"
  fi
  echo
}
now_ns() { date +%s%N; }
