#!/usr/bin/env bash
# A window playing the first composition with every instrument on: its frame rate, its late frames and
# its CPU. skyloop runs in a real window on a virtual X display (Xvfb), the five instruments are
# tapped on once the lead-in is over, and after a settling the process's CPU time (every thread: the
# game, the audio mixer, the rasteriser's threads) is read from /proc/PID/stat over SECONDS (default
# 20), in per cent of one core. The frames are the steps of the session's replay (a window session
# stores the step of every frame) over the same stretch: frames a second, the 99th percentile and the
# longest step, and how many steps took more than 33 ms and more than 50 ms.
#   bench/window_play.sh [BUILD_DIR] [SECONDS] [RUNS]    RUNS (default 1) repeats it, one line a run
# SKYLOOP_EXE=... overrides the executable; LP_NUM_THREADS, when set, is passed on (it overrides the
# rasteriser threads skyloop picks for a window).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-20}"
runs="${3:-1}"
exe="${SKYLOOP_EXE:-$build/app/skyloop}"
for tool in Xvfb python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "window_play.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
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

exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# The lead-in and the instruments' appearance take 5 s; every instrument is on from 6.5 s.
printf '%s\n' "6.0 tap pianovintage" "6.1 tap mid" "6.2 tap low" "6.3 tap aeri" "6.4 tap kick" > "$work/taps.txt"
settle=10
ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, LP_NUM_THREADS=${LP_NUM_THREADS:-unset}"
for run in $(seq "$runs"); do
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "$exe" --scene FirstCompo --input "$work/taps.txt" \
    --seconds $((settle + seconds + 2)) --save-replay "$work/play.replay" >"$work/out.txt" 2>&1 &
  pid=$!
  pids+=("$pid")
  sleep "$settle"
  t0="$(date +%s.%N)"
  c0="$(cpu_ticks "$pid")"
  sleep "$seconds"
  c1="$(cpu_ticks "$pid")"
  t1="$(date +%s.%N)"
  wait "$pid" || { echo "window_play.sh: skyloop failed" >&2; cat "$work/out.txt" >&2; exit 1; }
  python3 - "$work/play.replay" "$settle" "$seconds" "$c0" "$c1" "$t0" "$t1" "$ticks" "$run" <<'PY'
import json, sys
path, settle, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
c0, c1, t0, t1, ticks, run = map(float, sys.argv[4:10])
steps = []
for line in open(path):
    rec = json.loads(line)
    if isinstance(rec, dict) and "steps" in rec:
        steps += rec["steps"]
# The measured stretch, by the session's own clock (its start-up is before the first step).
clock, window = 0.0, []
for s in steps:
    clock += s
    if settle - 0.5 <= clock <= settle - 0.5 + seconds:
        window.append(s)
if not window:
    sys.exit("window_play.sh: the replay holds no steps in the measured stretch")
window.sort()
p99 = window[min(len(window) - 1, int(0.99 * len(window)))]
cpu = 100 * (c1 - c0) / ticks / (t1 - t0)
print(f"run {int(run)}: {len(window) / sum(window):5.1f} fps, p99 {1000 * p99:5.1f} ms, longest {1000 * window[-1]:5.1f} ms, "
      f"{sum(s > 0.033 for s in window)} over 33 ms, {sum(s > 0.050 for s in window)} over 50 ms "
      f"of {len(window)}; CPU {cpu:5.1f} % of one core")
PY
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
