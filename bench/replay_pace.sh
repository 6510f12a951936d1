#!/usr/bin/env bash
# Does a replay played in a window keep the pace it was recorded at? Records a headless session of
# the first composition (taps, every instrument, autoplay) with --save-replay, plays it back in a
# real window on a virtual X display (Xvfb), and prints the session's length, the wall time the
# playback took and their ratio (1.00: real time), with the frames left undrawn to keep the pace.
#   bench/replay_pace.sh [BUILD_DIR] [SECONDS]        SKYLOOP_EXE=... overrides the executable
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-20}"
exe="${SKYLOOP_EXE:-$build/app/skyloop}"
command -v xvfb-run >/dev/null 2>&1 || { echo "replay_pace.sh: xvfb-run is missing (scripts/install-deps.sh)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
printf '%s\n' "6.5 tap pianovintage" "6.9 tap mid" "7.3 tap low" "7.7 tap aeri" "8.1 tap kick" > "$work/taps.txt"
"$exe" --headless --scene FirstCompo --seconds "$seconds" --autoplay --input "$work/taps.txt" \
  --save-replay "$work/s.replay" >/dev/null 2>&1
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
start="$(date +%s.%N)"
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$exe" --replay "$work/s.replay" --log "$work/play.jsonl" >/dev/null 2>&1
end="$(date +%s.%N)"
dropped="$(grep -o 'leaving [0-9]* of [0-9]* frames' "$work/play.jsonl" || echo 'leaving 0 frames')"
python3 -c "import sys; s=float(sys.argv[1]); w=float(sys.argv[3])-float(sys.argv[2]); print(f'session {s:.1f} s, played in {w:.1f} s, ratio {w/s:.2f}; {sys.argv[4]} undrawn')" \
  "$seconds" "$start" "$end" "$dropped"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
