#!/usr/bin/env bash
# Runs skyloop in a real window on a virtual X display (Xvfb) for a few seconds and checks that it
# drew something and exited cleanly. Usage: xvfb-smoke.sh [BUILD_DIR]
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
scene="${SKYLOOP_SMOKE_SCENE:-Sandbox}"
status=0
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 \
  timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$exe" --scene "$scene" --seconds 3 --screenshot "$out/window.png" --log "$out/log.jsonl" \
  >"$out/stdout" 2>"$out/stderr" || status=$?
if [ "$status" -ne 0 ]; then
  echo "xvfb-smoke: skyloop exited with status $status" >&2
  cat "$out/stderr" >&2
  exit 1
fi
if grep -q '"no usable display' "$out/log.jsonl"; then
  echo "xvfb-smoke: skyloop fell back to offscreen rendering instead of opening the window" >&2
  exit 1
fi
if [ ! -s "$out/window.png" ]; then
  echo "xvfb-smoke: no screenshot was written" >&2
  exit 1
fi
# The frame must not be one flat colour.
colours="$(python3 - "$out/window.png" <<'PY'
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
)"
if [ "$colours" -lt 3 ]; then
  echo "xvfb-smoke: the window showed a flat image ($colours colours)" >&2
  exit 1
fi
echo "xvfb-smoke: window run of $scene rendered $colours colours and exited cleanly"
