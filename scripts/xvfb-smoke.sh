#!/usr/bin/env bash
# Runs skyloop in a real window on a virtual X display (Xvfb) for a few seconds and checks that it
# drew something and exited cleanly: the menu (what skyloop opens with no --scene) and the first
# composition, or the scenes in $SKYLOOP_SMOKE_SCENES. Then plays the menu's MY MIXES with the mouse
# (xdotool): opens the list, watches a kept mix, leaves it with Escape and its button, and quits.
# Then plays a composition by keyboard alone: PLAY, instruments by their digits, Escape to the pause
# screen and back to the menu. Then a composition with autoplay, kept as a mix, whose replays must play
# as the window did (every autoplay choice and frame). SKYLOOP_SMOKE_KEEP=DIR keeps the screenshots
# there.
# Usage: xvfb-smoke.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${SKYLOOP_BUILD_DIR:-$here/build}}"
exe="$build/app/skyloop"
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-smoke: xvfb-run is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
export XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data"

# The number of different colours on a grid of the PNG's pixels.
colours() {
  python3 - "$1" <<'PY'
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, w, h = 8, b'', 0, 0
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        w, h = struct.unpack('>II', body[:8])
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
stride = w * 4 + 1
seen = set()
for y in range(0, h, 7):
    row = raw[y * stride + 1:(y + 1) * stride]
    for x in range(0, w, 7):
        seen.add(row[x * 4:x * 4 + 3])
print(len(seen))
PY
}

smoke() {
  local scene="$1" status=0
  local args=(--scene "$scene")
  [ "$scene" = Menu ] && args=()
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 \
    timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$exe" "${args[@]}" --seconds 3 --screenshot "$out/$scene.png" --log "$out/$scene.jsonl" \
    >"$out/$scene.stdout" 2>"$out/$scene.stderr" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "xvfb-smoke: $scene: skyloop exited with status $status" >&2
    cat "$out/$scene.stderr" >&2
    return 1
  fi
  if grep -q '"no usable display' "$out/$scene.jsonl"; then
    echo "xvfb-smoke: $scene: skyloop fell back to offscreen rendering instead of opening the window" >&2
    return 1
  fi
  if grep -q '"level":"error"' "$out/$scene.jsonl"; then
    echo "xvfb-smoke: $scene: error lines in the log:" >&2
    grep '"level":"error"' "$out/$scene.jsonl" >&2
    return 1
  fi
  if [ ! -s "$out/$scene.png" ]; then
    echo "xvfb-smoke: $scene: no screenshot was written" >&2
    return 1
  fi
  local n
  n="$(colours "$out/$scene.png")"
  if [ "$n" -lt 3 ]; then
    echo "xvfb-smoke: $scene: the window showed a flat image ($n colours)" >&2
    return 1
  fi
  [ -n "${SKYLOOP_SMOKE_KEEP:-}" ] && cp "$out/$scene.png" "$SKYLOOP_SMOKE_KEEP/"
  echo "xvfb-smoke: window run of $scene rendered $n colours and exited cleanly"
}

# The menu's mixes with the mouse, in a window: the list, a mix watched, Escape back to the menu
# (the list shown again), the mix again and its BACK TO MENU button, then Escape closes the list and
# quits.
mixes() {
  local home="$out/mixes"
  mkdir -p "$home"
  printf '0.3 click PlayButton\n6.5 tap pianovintage\n7.0 tap kick\n9.0 click KeepMixButton\n9.0 quit\n' >"$home/keep.txt"
  XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
    "$exe" --headless --no-draw --input "$home/keep.txt" --save-replay "$home/s.replay" >"$home/keep.out" 2>&1 || {
    echo "xvfb-smoke: mixes: keeping a mix failed" >&2
    cat "$home/keep.out" >&2
    return 1
  }
  cat >"$home/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
exe="$1" home="$2"
"$exe" --log "$home/window.jsonl" >"$home/window.out" 2>&1 &
pid=$!
win=""
for _ in $(seq 1 100); do
  win="$(xdotool search --sync --onlyvisible --name '^skyloop$' 2>/dev/null | head -1)" && [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "no window" >&2; kill "$pid"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
# A point of the frame (pixels, origin bottom-left, 540 x 1170) clicked in the window, through the
# letterbox the window draws the frame in.
click() {
  local p
  p="$(python3 -c '
import sys
fx, fy, ww, wh = map(float, sys.argv[1:])
s = min(ww / 540, wh / 1170)
print(int((ww - 540 * s) / 2 + fx * s), int((wh - 1170 * s) / 2 + (1170 - fy) * s))' "$1" "$2" "$WIDTH" "$HEIGHT")"
  xdotool mousemove --window "$win" ${p% *} ${p#* } click 1
  sleep "${3:-1}"
}
sleep 2
click 270 275 2     # MY MIXES
click 270 998 4     # the first mix: watched
xdotool key --window "$win" Escape
sleep 3
click 270 998 3     # watched again, from the list the menu came back with
click 270 56 3      # BACK TO MENU
xdotool key --window "$win" Escape  # the list the menu came back with: Escape closes it
sleep 1
xdotool key --window "$win" Escape  # the menu: Escape quits
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && { echo "still running after Escape" >&2; kill "$pid"; exit 1; }
wait "$pid"
SH
  local status=0
  XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    LIBGL_ALWAYS_SOFTWARE=1 timeout 180 xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "$home/drive.sh" "$exe" "$home" >"$home/drive.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "xvfb-smoke: mixes: the window session failed (status $status)" >&2
    cat "$home/drive.out" "$home/window.out" >&2
    return 1
  fi
  local log="$home/window.jsonl"
  if grep -q '"level":"error"' "$log"; then
    echo "xvfb-smoke: mixes: error lines in the log:" >&2
    grep '"level":"error"' "$log" >&2
    return 1
  fi
  local watched backs
  watched="$(grep -c '"text":"skyloop started: scene Menu, replaying' "$log" || true)"
  backs="$(grep -c '"text":"back to the menu from the mix"' "$log" || true)"
  if [ "$watched" -ne 2 ] || [ "$backs" -ne 2 ]; then
    echo "xvfb-smoke: mixes: expected the mix watched twice and left twice, saw $watched and $backs:" >&2
    cat "$log" >&2
    return 1
  fi
  echo "xvfb-smoke: the mixes list watched a mix in the window and came back twice (Escape, the button)"
}

# A composition by keyboard alone, in a window: PLAY by Tab and Enter, two instruments by their digits,
# Escape to the pause screen (its picture kept), Escape again to the menu, Escape to quit.
keyboard() {
  local home="$out/keys"
  mkdir -p "$home"
  cat >"$home/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
exe="$1" home="$2"
"$exe" --log "$home/window.jsonl" >"$home/window.out" 2>&1 &
pid=$!
win=""
for _ in $(seq 1 100); do
  win="$(xdotool search --sync --onlyvisible --name '^skyloop$' 2>/dev/null | head -1)" && [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "no window" >&2; kill "$pid"; exit 1; }
sleep 2
xdotool key --window "$win" Tab
sleep 0.5
xdotool key --window "$win" Return   # PLAY
sleep 8
xdotool key --window "$win" 1
sleep 0.5
xdotool key --window "$win" 5
sleep 1
xdotool key --window "$win" Escape   # paused
sleep 1
xdotool key --window "$win" Escape   # the pause screen's way back
sleep 3
xdotool key --window "$win" Escape   # the menu: quits
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && { echo "still running after Escape in the menu" >&2; kill "$pid"; exit 1; }
wait "$pid"
SH
  # The pause screen's picture: a second session, paused by Escape, then stopped (its last frame kept).
  cat >"$home/pause.sh" <<'SH'
#!/usr/bin/env bash
set -u
exe="$1" home="$2"
"$exe" --scene FirstCompo --screenshot "$home/pause.png" >"$home/pause.out" 2>&1 &
pid=$!
win=""
for _ in $(seq 1 100); do
  win="$(xdotool search --sync --onlyvisible --name '^skyloop$' 2>/dev/null | head -1)" && [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "no window" >&2; kill "$pid"; exit 1; }
sleep 7
xdotool key --window "$win" 2
sleep 1
xdotool key --window "$win" Escape
sleep 2
kill -TERM "$pid"
wait "$pid"
SH
  local status=0 script
  for script in drive pause; do
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
      LIBGL_ALWAYS_SOFTWARE=1 timeout 180 xvfb-run -a -s "-screen 0 1280x1024x24" \
      bash "$home/$script.sh" "$exe" "$home" >"$home/$script.drive" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      echo "xvfb-smoke: keyboard: the $script session failed (status $status)" >&2
      cat "$home/$script.drive" "$home/window.out" "$home/pause.out" >&2 2>/dev/null
      return 1
    fi
  done
  local log="$home/window.jsonl"
  if grep -q '"level":"error"' "$log"; then
    echo "xvfb-smoke: keyboard: error lines in the log:" >&2
    grep '"level":"error"' "$log" >&2
    return 1
  fi
  if ! grep -q '"text":"back to the menu from the composition"' "$log"; then
    echo "xvfb-smoke: keyboard: Escape twice did not go back to the menu:" >&2
    cat "$log" >&2
    return 1
  fi
  if grep -q '^\[info\]' "$home/window.out"; then
    echo "xvfb-smoke: keyboard: info lines on the terminal (they belong in the log):" >&2
    cat "$home/window.out" >&2
    return 1
  fi
  if [ ! -s "$home/pause.png" ]; then
    echo "xvfb-smoke: keyboard: the paused composition left no picture" >&2
    return 1
  fi
  [ -n "${SKYLOOP_SMOKE_KEEP:-}" ] && cp "$home/pause.png" "$SKYLOOP_SMOKE_KEEP/pause.png"
  echo "xvfb-smoke: a composition played by keyboard, paused, and Escape went back to the menu and quit"
}

# A composition with autoplay in a window, kept as a mix near its end: the session's replay and the
# mix, played headless, must make every autoplay choice on the frame the window made it and draw
# every frame as the window drew it. (The window's sound runs on SDL's audio thread, as on a sound
# card: the replay gives back when that thread took each command and where its clock stood.)
replayed() {
  local home="$out/replayed" secs="${SKYLOOP_SMOKE_REPLAY_SECONDS:-36}"
  mkdir -p "$home"
  printf '%s.0 click KeepMixButton\n' "$((secs - 4))" >"$home/keep.txt"
  local status=0
  XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    LIBGL_ALWAYS_SOFTWARE=1 timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$exe" --scene FirstCompo --autoplay --seconds "$secs" --input "$home/keep.txt" --save-replay "$home/live.replay" \
    --log "$home/live.jsonl" --frame-hashes "$home/live.txt" >"$home/live.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "xvfb-smoke: replayed: the window session failed (status $status)" >&2
    cat "$home/live.out" >&2
    return 1
  fi
  local mix
  mix="$(ls "$home"/data/skyloop/mixes/*.replay 2>/dev/null | head -1)"
  if [ -z "$mix" ]; then
    echo "xvfb-smoke: replayed: no mix was kept:" >&2
    cat "$home/live.jsonl" >&2
    return 1
  fi
  local what file
  for what in session mix; do
    file="$home/live.replay"
    [ "$what" = mix ] && file="$mix"
    status=0
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
      timeout 300 "$exe" --headless --replay "$file" --log "$home/$what.jsonl" --frame-hashes "$home/$what.txt" \
      >"$home/$what.out" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      echo "xvfb-smoke: replayed: the $what's replay failed (status $status)" >&2
      cat "$home/$what.out" >&2
      return 1
    fi
    python3 - "$what" "$home/live.jsonl" "$home/$what.jsonl" "$home/live.txt" "$home/$what.txt" <<'PY' || return 1
import json, sys
what, live_log, log, live_hashes, hashes = sys.argv[1:]
def hashes_of(path):
    return dict(line.split() for line in open(path) if line.strip())
def choices(path, below):
    out = []
    for line in open(path):
        try:
            j = json.loads(line)
        except ValueError:
            continue
        if j.get("text", "").startswith("Instr = ") and j.get("frame", 0) < below:
            out.append((j.get("frame"), j["text"]))
    return out
live, played = hashes_of(live_hashes), hashes_of(hashes)
frames = len(played)
problems = []
if frames < 100:
    problems.append("the replay drew %d frames only" % frames)
for f in sorted(played, key=int):
    if f not in live:
        problems.append("frame %s: the window drew no such frame" % f)
        break
    if live[f] != played[f]:
        problems.append("frame %s differs (window %s, replay %s)" % (f, live[f], played[f]))
        break
wanted, got = choices(live_log, frames), choices(log, frames)
if len(wanted) < 4:
    problems.append("autoplay made %d choices only in the window" % len(wanted))
if got != wanted:
    at = next((i for i in range(min(len(got), len(wanted))) if got[i] != wanted[i]), min(len(got), len(wanted)))
    problems.append("autoplay choice %d differs: window %s, replay %s" %
                    (at + 1, wanted[at] if at < len(wanted) else None, got[at] if at < len(got) else None))
if problems:
    print("xvfb-smoke: replayed: the %s's replay is not the window session: %s" % (what, "; ".join(problems)), file=sys.stderr)
    sys.exit(1)
print("xvfb-smoke: the window session's %s replayed %d frames and %d autoplay choices as they were played"
      % (what, frames, len(got)))
PY
  done
}

failed=0
for scene in ${SKYLOOP_SMOKE_SCENES:-Menu FirstCompo}; do
  smoke "$scene" || failed=1
done
mixes || failed=1
keyboard || failed=1
replayed || failed=1
exit "$failed"
