#!/usr/bin/env bash
# Headless speed: the first composition with autoplay for SECONDS (default 10) of game time, drawn
# offscreen, best of three interleaved runs, in milliseconds per frame (the start-up, measured by a
# one-frame run, taken off); then the same session exported as a video (--video), against real time.
#   bench/headless.sh [BUILD_DIR] [SECONDS]
# SKYLOOP_EXE overrides the executable; SKYLOOP_EXE_BEFORE adds an older one to compare with (its
# figures on the same lines, and the ratio). The rasteriser's thread count is the default unless
# LP_NUM_THREADS is set.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-10}"
exe="${SKYLOOP_EXE:-$build/app/skyloop}"
before="${SKYLOOP_EXE_BEFORE:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" SDL_AUDIODRIVER=dummy

wall() {  # wall seconds of one run of "$@"
  local t0 t1
  t0="$(date +%s.%N)"
  "$@" >/dev/null 2>&1
  t1="$(date +%s.%N)"
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$t0" "$t1"
}
best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }

frames="$(python3 -c "import math, sys; print(math.ceil(float(sys.argv[1]) * 60 - 1e-9))" "$seconds")"
session=(--headless --scene FirstCompo --autoplay --seconds "$seconds")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
declare -A run start video
for e in $exe $before; do
  run[$e]=""; start[$e]=""; video[$e]=""
done
for round in 1 2 3; do
  for e in $exe $before; do
    start[$e]+=" $(wall "$e" --headless --scene FirstCompo --seconds 0.0166)"
    run[$e]+=" $(wall "$e" "${session[@]}")"
    video[$e]+=" $(wall "$e" "${session[@]}" --video "$work/out.mp4")"
  done
done
for e in $exe $before; do
  s="$(best ${start[$e]})"; r="$(best ${run[$e]})"; v="$(best ${video[$e]})"
  python3 -c "
import sys
s, r, v, frames, secs = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
print(f'{sys.argv[6]}: start-up {s*1000:.0f} ms, {(r - s) * 1000 / frames:.1f} ms per frame, '
      f'video of the {secs:.0f} s session in {v:.1f} s ({secs / v:.2f} times real time)')" \
    "$s" "$r" "$v" "$frames" "$seconds" "$e"
  echo "$e $r $s" >> "$work/summary"
done
if [ -n "$before" ]; then
  python3 - "$work/summary" "$frames" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
frames = int(sys.argv[2])
per = [(float(r) - float(s)) / frames for _, r, s in rows]
print(f"per frame: {per[1] / per[0]:.1f} times faster than before")
PY
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
