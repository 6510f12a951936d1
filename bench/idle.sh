#!/usr/bin/env bash
# CPU of a window session while it shows nothing new: skyloop in a real window on a virtual X display
# (Xvfb, with the small twm window manager so that windows can be minimised), in each of these states
# for SECONDS (default 10) after it has settled:
#   menu            the menu, left alone
#   menu-minimised  the menu, its window minimised
#   paused          the first composition, paused with its pause button
#   paused-minimised  the same, then minimised
#   playing         the first composition playing (for comparison; no goal)
# The figure is the process's CPU time (every thread: the game, the audio mixer, the rasteriser's
# threads) over the measured wall time, in per cent of one core, read from /proc/PID/stat.
#   bench/idle.sh [BUILD_DIR] [SECONDS]          SKYLOOP_EXE=... overrides the executable
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-10}"
exe="${SKYLOOP_EXE:-$build/app/skyloop}"
for tool in Xvfb xdotool twm xprop python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "idle.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

# A display of our own, and a window manager that places windows by itself and can minimise them.
exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
printf '%s\n' 'RandomPlacement' 'UsePPosition "on"' 'NoTitle' 'TitleFont "fixed"' 'ResizeFont "fixed"' \
  'MenuFont "fixed"' 'IconFont "fixed"' 'IconManagerFont "fixed"' > "$work/twmrc"
twm -f "$work/twmrc" >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# run NAME MINIMISE ARGS...: starts skyloop, lets it settle, measures, prints the figure.
run() {
  local name="$1" minimise="$2"
  shift 2
  local settle=9
  SDL_VIDEODRIVER=x11 "$exe" "$@" --seconds $((settle + seconds + 3)) --log "$work/$name.jsonl" \
    >"$work/$name.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep 3
  if [ "$minimise" = 1 ]; then
    local win
    win="$(xdotool search --sync --onlyvisible --pid "$pid" | head -n1)"
    sleep $((settle - 5))
    xdotool windowminimize "$win"
    sleep 2
    if command -v xprop >/dev/null 2>&1 && ! xprop -id "$win" WM_STATE | grep -q Iconic; then
      echo "idle.sh: $name: the window did not minimise" >&2
    fi
  else
    sleep $((settle - 3))
  fi
  local t0 c0 t1 c1
  t0="$(date +%s.%N)"
  c0="$(cpu_ticks "$pid")"
  sleep "$seconds"
  c1="$(cpu_ticks "$pid")"
  t1="$(date +%s.%N)"
  wait "$pid" || true
  python3 -c "import sys; c=(float(sys.argv[2])-float(sys.argv[1]))/float(sys.argv[5]); w=float(sys.argv[4])-float(sys.argv[3]); print(f'{sys.argv[6]:18s} {100*c/w:6.1f} % of one core')" \
    "$c0" "$c1" "$t0" "$t1" "$ticks" "$name"
}

# Pause once the composition is open (its pause button works from the start, but the lead-in is
# over by then in every case).
echo "6.0 click PauseButton" > "$work/pause.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
run menu 0
run menu-minimised 1
run paused 0 --scene FirstCompo --input "$work/pause.txt"
run paused-minimised 1 --scene FirstCompo --input "$work/pause.txt"
run playing 0 --scene FirstCompo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
