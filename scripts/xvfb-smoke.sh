#!/usr/bin/env bash
# Runs skyloop in a real window on a virtual X display (Xvfb) for a few seconds and checks that it
# drew something and exited cleanly: the menu (what skyloop opens with no --scene) and the first
# composition, or the scenes in $SKYLOOP_SMOKE_SCENES. Usage: xvfb-smoke.sh [BUILD_DIR]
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
  echo "xvfb-smoke: window run of $scene rendered $n colours and exited cleanly"
}

failed=0
for scene in ${SKYLOOP_SMOKE_SCENES:-Menu FirstCompo}; do
  smoke "$scene" || failed=1
done
exit "$failed"
