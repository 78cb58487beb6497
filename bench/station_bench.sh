#!/usr/bin/env bash
# The whole station's figures, with the real room manager, in the scene of
# tests/rig/station-scene (Xorg dummy with two monitors, trayer, local room
# control page; stand-ins only for kestrova-room and SleepMode):
#   manager start -> tray icon     the manager process's start until its icon is
#                                  mapped in trayer
#   manager start -> page shown    until the control page reported itself loaded
#                                  and the web window is mapped full screen on the
#                                  second monitor (the room tells the manager its
#                                  address as soon as the manager has initialised)
#   settings window open           the tray menu's "Settings ..." picked until the
#                                  settings window is mapped (first: cold; later
#                                  openings after CANCEL)
#   idle CPU                       the manager's CPU time over 60 s with the page
#                                  shown (its 500 ms polls), and its helpers'
#   resident memory                VmRSS of the manager with the page loaded, and
#                                  of Qt WebEngine's helper processes
#   room crash -> page shown       the room stand-in crashes (SIGUSR1) until the
#                                  new manager shows the page again
# Times are taken by polling (20 ms steps, plus xdotool's own time), so they
# are upper bounds. Needs root and a build:
#   cmake --build build/main --target KestrovaRoomService kestrova-room-manager \
#     kestrova-room-wait-indicator kestrova-fake-program monitors-probe rig-init
#
#   bench/station_bench.sh [BUILD_DIR] [ROUNDS]     (defaults: build/main, 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/main}" && pwd)
rounds=${2:-3}

. "$root/bench/rig-entry.sh"
if outside_rig; then
  require_built station_bench "$build" bin/KestrovaRoomService bin/kestrova-room-manager \
    bin/kestrova-room-wait-indicator tests/fakes/kestrova-fake-program tests/monitors/probe/monitors-probe \
    tests/rig/rig-init
  enter_rig "$root" "$build" "$root/bench/station_bench.sh" "$build" "$rounds"
fi

scene=/tmp/bench-scene
"$root/tests/rig/station-scene" "$scene" >/dev/null
set -a; . "$scene/scene.env"; set +a
. "$root/tests/rig/station-helpers.sh"
fail() { echo "station_bench: $*" >&2; exit 1; }
ticks=$(getconf CLK_TCK)

# Milliseconds since the process started (from its start time in /proc).
since_start_ms() {
  local start uptime
  start=$(awk '{print $22}' "/proc/$1/stat")
  uptime=$(awk '{print $1}' /proc/uptime)
  awk -v s="$start" -v u="$uptime" -v t="$ticks" 'BEGIN { printf "%d", (u - s / t) * 1000 }'
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
helpers_of() { # Qt WebEngine's processes under the manager
  local p
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in *QtWebEngineProcess) echo "${p#/proc/}" ;; esac
  done
}
median() { sort -n | awk '{a[NR] = $1} END { if (NR) print a[int((NR + 1) / 2)]; else print "-" }'; }
list() { paste -sd' ' -; }

configure_station "webMgrUrl=\"$SCENE_PAGE_URL\""
"$SCENE_STATION/KestrovaRoomService" install >/dev/null 2>&1 || fail "install failed"

# --- start of the first manager: tray icon and page
manager=""
manager_started() { manager=$(newest_manager); [ -n "$manager" ]; }
wait_for 120 manager_started || fail "no manager"
wait_for 120 find_icon "$manager" || fail "no tray icon"
start_to_icon=$(since_start_ms "$manager")
manager_up() { [ "$(manager_ready_count)" -ge 1 ]; }
wait_for 120 manager_up || fail "the manager did not initialise"
kill -USR2 "$(room_pid)"
wait_for 120 page_on_second "$manager" 0 || fail "no page"
start_to_page=$(since_start_ms "$manager")

# --- idle CPU and memory with the page shown
helpers=$(helpers_of | list)
cpu0=$(cpu_ticks "$manager"); hcpu0=0
for h in $helpers; do hcpu0=$((hcpu0 + $(cpu_ticks "$h"))); done
sleep 60
cpu1=$(cpu_ticks "$manager"); hcpu1=0
for h in $helpers; do hcpu1=$((hcpu1 + $(cpu_ticks "$h"))); done
idle_cpu=$(awk -v d=$((cpu1 - cpu0)) -v t="$ticks" 'BEGIN { printf "%.2f", d / t / 60 * 100 }')
idle_helpers=$(awk -v d=$((hcpu1 - hcpu0)) -v t="$ticks" 'BEGIN { printf "%.2f", d / t / 60 * 100 }')
rss=$(rss_kb "$manager")
helpers_rss=0
for h in $(helpers_of); do helpers_rss=$((helpers_rss + $(rss_kb "$h"))); done

# --- settings window, opened from the tray menu
opens=()
for ((r = 0; r < rounds; r++)); do
  tray_settings "$manager" || fail "no tray menu"
  t0=$(now_ns)
  wait_for 60 find_settings "$manager" || fail "no settings window"
  opens+=($(( ($(now_ns) - t0) / 1000000 )))
  # CANCEL hides it again.
  xdotool mousemove --window "$settings_window" 655 805 click 1
  hidden() { ! find_settings "$manager"; }
  wait_for 60 hidden || fail "the settings window stayed"
done

# --- room crash until the page shows again
# The service restarts after at most three crashes in its life.
crashes=()
for ((r = 0; r < (rounds < 3 ? rounds : 3); r++)); do
  ready=$(manager_ready_count)
  reports=$(page_reports)
  old_room=$(room_pid)
  t0=$(now_ns)
  kill -USR1 "$old_room"
  manager_back() { [ "$(manager_ready_count)" -gt "$ready" ]; }
  wait_for 120 manager_back || fail "the manager did not come back"
  new_room() { local p; p=$(room_pid) && [ -n "$p" ] && [ "$p" != "$old_room" ]; }
  wait_for 60 new_room || fail "the room did not come back"
  kill -USR2 "$(room_pid)"
  manager=$(newest_manager)
  wait_for 120 page_on_second "$manager" "$reports" || fail "the page did not come back"
  crashes+=($(( ($(now_ns) - t0) / 1000000 )))
done

"$SCENE_STATION/KestrovaRoomService" uninstall >/dev/null 2>&1 || true

echo "station_bench ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $rounds rounds)"
printf '| %-42s | %s |\n' "figure" "value"
printf '|%s|%s|\n' "--------------------------------------------" "------"
printf '| %-42s | %s ms |\n' "manager start -> tray icon" "$start_to_icon"
printf '| %-42s | %s ms |\n' "manager start -> page shown" "$start_to_page"
printf '| %-42s | %s ms (median %s; all: %s) |\n' "settings window open, first (cold)" "${opens[0]}" \
  "$(printf '%s\n' "${opens[@]:1}" | median)" "$(printf '%s\n' "${opens[@]}" | list)"
printf '| %-42s | %s %% of a core (helpers %s %%) |\n' "idle CPU over 60 s, page shown" "$idle_cpu" "$idle_helpers"
printf '| %-42s | %s MiB (helpers %s MiB) |\n' "resident memory, page loaded" \
  "$((rss / 1024))" "$((helpers_rss / 1024))"
printf '| %-42s | median %s ms (all: %s) |\n' "room crash -> page shown again" \
  "$(printf '%s\n' "${crashes[@]}" | median)" "$(printf '%s\n' "${crashes[@]}" | list)"
