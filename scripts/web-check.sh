#!/usr/bin/env bash
# Checks a browser build (scripts/web.sh --no-serve) headlessly against the native one:
# 1. node runs the wasm program's `check` on the preloaded content;
# 2. node runs a scripted headless session (taps and autoplay) and its audio trace and log must be the
#    native program's, byte for byte (same input, same seed, same fixed step);
# 3. Debian's chromium (headless, WebGL 2 on swiftshader) opens the page from a local server and takes a
#    screenshot of the menu: the page must draw a picture close to the native program's screenshot at
#    the same size, with no error in the console.
# Usage: scripts/web-check.sh SITE NATIVE_BUILD
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
site="$(cd "$1" && pwd)"
native="$(cd "$2" && pwd)"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs:/usr/lib/nodejs}"
work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "web-check: check (node)"
node "$site/skyloop.js" check /content >"$work/check.out" 2>&1 || { cat "$work/check.out" >&2; exit 1; }

echo "web-check: a scripted session, node against native"
printf '1.0 tap pianovintage\n4.0 tap low\n9.0 tap pianovintage\n' >"$work/taps.txt"
run=(--headless --no-draw --scene FirstCompo --seconds 30 --seed 7 --autoplay)
XDG_CONFIG_HOME="$work/nconfig" XDG_DATA_HOME="$work/ndata" "$native/app/skyloop" "${run[@]}" \
  --input "$work/taps.txt" --audio-trace "$work/native.trace" --log "$work/native.log" >"$work/native.out" 2>&1 ||
  { cat "$work/native.out" >&2; exit 1; }
node "$site/skyloop.js" "${run[@]}" --content /content --input "/host$work/taps.txt" \
  --audio-trace "/host$work/web.trace" --log "/host$work/web.log" >"$work/web.out" 2>&1 || { cat "$work/web.out" >&2; exit 1; }
if ! cmp -s "$work/native.trace" "$work/web.trace"; then
  echo "web-check: the browser build's audio trace differs from the native one:" >&2
  diff <(head -c 200000 "$work/native.trace") <(head -c 200000 "$work/web.trace") | head -20 >&2
  exit 1
fi
cmp -s "$work/native.log" "$work/web.log" || { echo "web-check: the browser build's log differs:" >&2; diff "$work/native.log" "$work/web.log" | head -20 >&2; exit 1; }
grep -q '"op":"callback"' "$work/web.trace" || { echo "web-check: the audio trace has no callback" >&2; exit 1; }

echo "web-check: the page in headless chromium"
command -v chromium >/dev/null 2>&1 || {
  sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq chromium >/dev/null
}
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
  sleep 0.1
done
size=540x1170
timeout 180 chromium --headless=new --no-sandbox --disable-gpu-sandbox --use-angle=swiftshader \
  --enable-unsafe-swiftshader --hide-scrollbars --window-size="${size/x/,}" --force-device-scale-factor=1 \
  --user-data-dir="$work/profile" --enable-logging=stderr --v=0 --virtual-time-budget=30000 \
  --screenshot="$work/page.png" "http://127.0.0.1:$port/?size=$size" >"$work/chromium.log" 2>&1 || true
[ -s "$work/page.png" ] || { echo "web-check: chromium took no screenshot:" >&2; tail -20 "$work/chromium.log" >&2; exit 1; }
if grep -E 'CONSOLE.*(skyloop stopped|error|Error|abort|Aborted|exception)' "$work/chromium.log" >&2; then
  echo "web-check: the page's console has errors (above)" >&2
  exit 1
fi
XDG_CONFIG_HOME="$work/nconfig" XDG_DATA_HOME="$work/ndata" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
  "$native/app/skyloop" --headless --size "$size" --seconds 3 --screenshot "$work/native.png" >"$work/shot.out" 2>&1 ||
  { cat "$work/shot.out" >&2; exit 1; }
python3 "$here/scripts/web-compare.py" "$work/native.png" "$work/page.png"
echo "web-check: ok"
