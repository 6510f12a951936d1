#!/usr/bin/env bash
# Checks a browser build (scripts/web.sh --no-serve) headlessly against the native one:
# 1. node runs the wasm program's `check` on the preloaded content;
# 2. node runs a scripted headless session (taps and autoplay) and its audio trace and log must be the
#    native program's, byte for byte (same input, same seed, same fixed step);
# 3. Debian's chromium (headless, WebGL 2 on swiftshader) opens the page from a local server, driven
#    through the DevTools protocol (scripts/web-page-check.py): FirstCompo's frames must run with a clean
#    console, its audio must stay off until a real touch event and run with sound after it, and with
#    every instrument on (switched on by the page's input script) it must play 60 s with no underrun
#    counted by the audio worklet; then the menu's screenshot is compared with the native program's at
#    the same size.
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
[ -n "${SKYLOOP_WEB_CHECK_KEEP:-}" ] && trap - EXIT

echo "web-check: check (node)"
# (From the site's folder, where the program finds its preloaded content. A program that never started
# would end with status 0 too: the check's own last line is what says it ran.)
(cd "$site" && node skyloop.js check /content) >"$work/check.out" 2>&1 || { cat "$work/check.out" >&2; exit 1; }
grep -q "^skyloop check: /content is fine" "$work/check.out" || { cat "$work/check.out" >&2; exit 1; }

echo "web-check: a scripted session, node against native"
printf '1.0 tap pianovintage\n4.0 tap low\n9.0 tap pianovintage\n' >"$work/taps.txt"
run=(--headless --no-draw --scene FirstCompo --seconds 30 --seed 7 --autoplay)
XDG_CONFIG_HOME="$work/nconfig" XDG_DATA_HOME="$work/ndata" "$native/app/skyloop" "${run[@]}" \
  --input "$work/taps.txt" --audio-trace "$work/native.trace" --log "$work/native.log" >"$work/native.out" 2>&1 ||
  { cat "$work/native.out" >&2; exit 1; }
(cd "$site" && node skyloop.js "${run[@]}" --content /content --input "/host$work/taps.txt" \
  --audio-trace "/host$work/web.trace" --log "/host$work/web.log") >"$work/web.out" 2>&1 || { cat "$work/web.out" >&2; exit 1; }
grep -q "skyloop stopped after" "$work/web.log" || { cat "$work/web.out" >&2; exit 1; }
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
# Every instrument on (the program's own input script, as --input plays it; three of them can be tapped
# once the scene's opening is over); the real tap that starts the audio is on the sky, which switches
# nothing.
allon="$(python3 -c 'import urllib.parse; print(urllib.parse.quote("1.0 tap pianovintage\n1.0 tap low\n8.0 tap mid\n8.0 tap aeri\n8.0 tap kick\n"))')"
python3 "$here/scripts/web-page-check.py" "http://127.0.0.1:$port/?size=$size&scene=FirstCompo&input=$allon" "$work/compo" \
  --tap=200,280 --session=60
python3 "$here/scripts/web-page-check.py" "http://127.0.0.1:$port/" "$work/menu"  # the screen's size
# The menu's picture against the native one, at the page's size (the browser's window less its bars).
read -r pw ph < <(python3 -c "import struct; d=open('$work/menu/page.png','rb').read(24); print(*struct.unpack('>II', d[16:24]))")
XDG_CONFIG_HOME="$work/nconfig" XDG_DATA_HOME="$work/ndata" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
  "$native/app/skyloop" --headless --size "${pw}x${ph}" --seconds 3 --screenshot "$work/native.png" >"$work/shot.out" 2>&1 ||
  { cat "$work/shot.out" >&2; exit 1; }
mkdir -p "${SKYLOOP_WEB_CHECK_OUT:-$here/build-web/check}"
cp "$work/menu/page.png" "${SKYLOOP_WEB_CHECK_OUT:-$here/build-web/check}/menu-page.png"
cp "$work/native.png" "${SKYLOOP_WEB_CHECK_OUT:-$here/build-web/check}/menu-native.png"
python3 "$here/scripts/web-compare.py" "$work/native.png" "$work/menu/page.png" ||
  { echo "web-check: the page's menu is not the native picture (build-web/check/menu-*.png)" >&2; exit 1; }
echo "web-check: ok"
