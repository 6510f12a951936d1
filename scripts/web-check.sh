#!/usr/bin/env bash
# Checks a browser build (scripts/web.sh --no-serve) headlessly against the native one:
# 1. node runs the wasm program's `check` on the preloaded content;
# 2. node runs a scripted headless session (taps and autoplay) and its audio trace and log must be the
#    native program's, byte for byte (same input, same seed, same fixed step);
# 3. Debian's chromium (headless, WebGL 2 on swiftshader) opens the page from a local server on an
#    emulated phone held upright (270x585 CSS pixels at a pixel ratio of 2: a 540x1170 screen), driven
#    through the DevTools protocol (scripts/web-page-check.py). The menu, FirstCompo and SecondCompo
#    each run with a clean console, the canvas filling the screen, and together they compile every
#    content shader. In FirstCompo the audio must stay off until a real touch event and run with sound
#    after it; with every instrument on (switched on by the page's input script) it must play 60 s with
#    no underrun counted by the audio worklet; two fingers at once must reach two instruments, held
#    upright, turned to landscape and back; a pinch and a swipe must neither zoom nor scroll the page;
#    a touch on the pause button that the browser cancels does not pause; the replay of that visit, cut
#    off, is recovered by the next one (SecondCompo's, on the same profile, a phone with a notch whose
#    canvas keeps to the safe area, and follows it when it changes alone). The round trip FirstCompo to SecondCompo and back is played by
#    real taps, every instrument on, with no underrun over the session (SKYLOOP_WEB_SESSION seconds
#    from the first tap, 60 by default). Several screenshots of the menu and of FirstCompo, the
#    landscape one (letterboxed), each composition as the round trip reaches it and SecondCompo in the
#    safe area are compared with the native program's pictures of the same scenes
#    (scripts/web-compare.py), the player's buttons cell by cell.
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
python3 "$here/scripts/web-serve.py" "$site" "$port" >"$work/server.log" 2>&1 &  # compressed, as published
server=$!
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
  sleep 0.1
done
size=540x1170  # the emulated phone's screen in device pixels
native_run() {  # NAME ARGS...: a native headless run at the phone's size, its output in $work/NAME.out
  local name="$1"
  shift
  XDG_CONFIG_HOME="$work/nconfig" XDG_DATA_HOME="$work/ndata" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
    "$native/app/skyloop" --headless --size "${native_size:-$size}" "$@" >"$work/$name.out" 2>&1 || { cat "$work/$name.out" >&2; exit 1; }
}
# Where two instruments lie in the frame: the native program's replay of taps on them.
printf '4.0 tap kick\n4.0 tap aeri\n' >"$work/fingers.txt"
native_run fingers --scene FirstCompo --seconds 5 --input "$work/fingers.txt" --save-replay "$work/fingers.replay"
native_run menu-shot --seconds 3 --screenshot "$work/menu-native.png"
native_run compo-shot --scene FirstCompo --seconds 8 --screenshot "$work/compo-native.png"
# (The same without the player's buttons, which tells the comparison where they are.)
native_run compo-bare --scene FirstCompo --seconds 8 --no-controls --screenshot "$work/compo-bare.png"
native_run second-shot --scene SecondCompo --seconds 8 --screenshot "$work/second-native.png"
native_run second-bare --scene SecondCompo --seconds 8 --no-controls --screenshot "$work/second-bare.png"
# (And at the size of the safe area of a phone whose notch and home bar take 44 and 34 CSS pixels.)
safe=540x1014
native_size=$safe native_run second-safe --scene SecondCompo --seconds 8 --screenshot "$work/second-safe.png"
native_size=$safe native_run second-safe-bare --scene SecondCompo --seconds 8 --no-controls --screenshot "$work/second-safe-bare.png"
# Where the pause button lies.
printf '5.0 click PauseButton\n' >"$work/pause.txt"
native_run pause --scene FirstCompo --seconds 6 --input "$work/pause.txt" --save-replay "$work/pause.replay"
# The round trip, FirstCompo to SecondCompo and back, as a player makes it: in each composition its
# instruments tapped up to the states that unlock the transition instrument (every one on), then that;
# back in FirstCompo, every instrument on again. The native replay says where each tap lands.
python3 - "$here/content/scenes" >"$work/trip.txt" <<'PY'
import json, os, sys
def sound_manager(scene):
    stack = [json.load(open(os.path.join(sys.argv[1], scene + ".json")))]
    while stack:
        o = stack.pop()
        if isinstance(o, dict):
            if "combiForTransition" in o:
                return o
            stack.extend(o.values())
        elif isinstance(o, list):
            stack.extend(o)
# (FirstCompo's instruments take taps once its opening is over.)
for scene, start, unlock in (("FirstCompo", 8.0, True), ("SecondCompo", 50.0, True), ("FirstCompo", 95.0, False)):
    sm, t = sound_manager(scene), start
    need = {p["instru"]: p.get("stateNeeded", 1) for p in sm["combiForTransition"]["instruAndStateNeeded"]}
    for i, instrument in enumerate(sm["listInstru"]):
        for _ in range(need.get(f"instr{i + 1}", 1) if unlock else 1):
            print(f"{t:.1f} tap {instrument['id']}")
            t += 0.3
    if unlock:
        print(f"{t + 1:.1f} tap TransitionInstrument")
PY
native_run trip --no-draw --scene FirstCompo --seconds 100 --input "$work/trip.txt" --save-replay "$work/trip.replay" --log "$work/trip.log"
[ "$(grep -c 'here go the transition !' "$work/trip.log")" = 2 ] ||
  { echo "web-check: the native round trip did not launch both transitions:" >&2; cat "$work/trip.txt" >&2; exit 1; }

url="http://127.0.0.1:$port/"
python3 "$here/scripts/web-page-check.py" "$url?scene=FirstCompo" "$work/compo" --tap=135,300 --shots=4 --settle=5 \
  --touches="$work/fingers.replay" --rotate --gestures --shaders --cancel="$work/pause.replay"
# Every instrument on (the program's own input script, as --input plays it; three of them can be tapped
# once the scene's opening is over) for 60 s, with no underrun of the audio worklet; the real tap that
# starts the audio is on the sky, which switches nothing.
allon="$(python3 -c 'import urllib.parse; print(urllib.parse.quote("1.0 tap pianovintage\n1.0 tap low\n8.0 tap mid\n8.0 tap aeri\n8.0 tap kick\n"))')"
python3 "$here/scripts/web-page-check.py" "$url?scene=FirstCompo&input=$allon" "$work/allon" --tap=95,160 --session=60
python3 "$here/scripts/web-page-check.py" "$url" "$work/menu" --shots=4 --shaders
# The round trip by real taps, every instrument on, and play on until the session's length since the
# first tap (SKYLOOP_WEB_SESSION seconds; the worklet must not run dry once in all of it).
python3 "$here/scripts/web-page-check.py" "$url?scene=FirstCompo&verbose" "$work/trip" --tap=95,160 \
  --round-trip="$work/trip.replay" --session="${SKYLOOP_WEB_SESSION:-60}"
# SecondCompo opens on FirstCompo's profile, whose visit was cut off (its browser killed): the replay
# journal it left in the browser's storage must be recovered.
# (On a phone whose notch and home bar take 44 and 34 CSS pixels: the canvas keeps out of them.)
python3 "$here/scripts/web-page-check.py" "$url?scene=SecondCompo" "$work/second" --shaders \
  --profile="$work/compo/profile" --recovered --insets=44,0,34,0 --settle=6
python3 "$here/scripts/web-page-check.py" "$url?check" "$work/check" --check --shaders

# Each content shader's fragment stage must be among those that the pages compiled and linked.
python3 - "$here/content/shaders" "$work"/{compo,menu,second,check}/shaders.json <<'PY'
import json, os, sys
compiled = [set(l.strip() for l in src.splitlines()) for f in sys.argv[2:] for src in json.load(open(f))]
missing = []
for name in sorted(os.listdir(sys.argv[1])):
    lines, stage = [], None
    for line in open(os.path.join(sys.argv[1], name)).read().splitlines():
        if line.startswith("#stage"):
            stage = line.split()[1]
        elif stage == "fragment" and line.strip() and "uniform" not in line and not line.strip().startswith("//"):
            lines.append(line.strip())  # (uniforms lose their initialisers in GLSL ES)
    if not lines or not any(all(l in c for l in lines) for c in compiled):
        missing.append(name)
if missing:
    sys.exit("web-check: the page never compiled " + ", ".join(missing))
print(f"web-check: every content shader ({len(os.listdir(sys.argv[1]))}) compiled and linked in the page")
PY

# The pictures against the native ones.
keep="${SKYLOOP_WEB_CHECK_OUT:-$here/build-web/check}"
mkdir -p "$keep"
compare() {  # NATIVE PAGE NAME [NATIVE_WITHOUT_BUTTONS]
  cp "$1" "$keep/$3-native.png"
  cp "$2" "$keep/$3-page.png"
  python3 "$here/scripts/web-compare.py" "$1" "$2" ${4:+"$4"} ||
    { echo "web-check: the page's $3 is not the native picture ($keep/$3-*.png)" >&2; exit 1; }
}
for i in 1 2 3 4; do
  compare "$work/menu-native.png" "$work/menu/page-$i.png" "menu-$i"
  compare "$work/compo-native.png" "$work/compo/page-$i.png" "compo-$i" "$work/compo-bare.png"
done
compare "$work/compo-native.png" "$work/compo/landscape.png" compo-landscape "$work/compo-bare.png"
compare "$work/compo-native.png" "$work/compo/upright.png" compo-upright "$work/compo-bare.png"
compare "$work/second-native.png" "$work/trip/arrived-1.png" second-arrived "$work/second-bare.png"
compare "$work/compo-native.png" "$work/trip/arrived-2.png" compo-arrived "$work/compo-bare.png"
compare "$work/second-safe.png" "$work/second/safe-area-canvas.png" second-safe-area "$work/second-safe-bare.png"
echo "web-check: ok"
