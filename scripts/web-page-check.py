#!/usr/bin/env python3
"""web-page-check.py URL OUT_DIR [options]: drives Debian's chromium (headless, WebGL 2 on swiftshader)
through the DevTools protocol over a pipe, on an emulated phone held upright (--phone, CSS pixels and
pixel ratio), and checks the page as a player meets it:
- the page loads and its frames run; the time to the first frame and the frame time are printed;
- the canvas fills the screen, its pixels the screen's device pixels;
- the console stays clean (no error, no warning from the program), and every shader the page compiled
  compiled and linked; with --shaders, OUT_DIR/shaders.json lists the fragment sources that did,
  for web-check.sh to find every content shader among them;
- screenshots (OUT_DIR/page-1.png ... page-N.png, --shots N, a moment apart) are taken of the picture,
  the first --settle seconds after the 60th frame;
- with --tap X,Y: a real touch (the protocol's input events, which the browser counts as the player's
  gesture) at X,Y lifts the browser's autoplay rule: the audio must then run, with sound coming out;
- with --touches REPLAY: two fingers come down at once on the objects that REPLAY's presses name (the
  native program's replay of taps on them, in frame pixels), placed through the letterbox the page must
  use; the page's own replay must then hold one press on each of them, by two touches;
- with --rotate: the phone turns to landscape and back before any tap (OUT_DIR/landscape.png, where
  the picture must be letterboxed in the wider canvas, and OUT_DIR/upright.png), and with --touches
  again after the taps, the two fingers landing on the same objects each way up;
- with --gestures: a pinch and a swipe on the page must neither zoom nor scroll it;
- with --profile DIR --recovered: the page opens on the profile of a visit that was cut off (its
  browser killed), whose replay journal must have been recovered, with a clean console;
- with --check: the page (URL with ?check) runs the content's check instead of the toy, compiling every
  shader with the browser's WebGL 2; its verdict must be that the content is fine, shaders compiled.
- with --session S (and --tap): the page plays on for S seconds after the tap, and the audio worklet must
  not have run dry once in that time (its underrun counter, Module.skyloopAudio.stats()); the frame
  time, the output's lead and the sound's level over the session are printed.
- with --round-trip REPLAY (and --tap): the native program's replay of a round trip between the
  compositions (FirstCompo to SecondCompo and back) is played by real taps where it pressed, each
  composition's instruments up to the states that unlock its transition instrument, then that one;
  each composition must arrive (its load in the page's replay, the transition's log lines), and its
  picture on arrival, before any tap, is OUT/arrived-N.png. Back in the first, with every instrument
  on, it plays on until --session seconds since the tap (ten at least), with no underrun in all;
- with --cancel REPLAY (the native replay of a click on the pause button): a touch there that the
  browser cancels (touchcancel: the system took it) must not pause the game, and must reach the
  program as a cancel; the same touch lifted pauses it, and another resumes it;
- with --insets TOP,RIGHT,BOTTOM,LEFT: the phone's safe area (notch, corners, home bar) is inset by
  so many CSS pixels; the canvas must fill the rest (OUT/safe-area-canvas.png: its part of the screen),
  and the whole screen again once the insets are gone (the window's size the same all along).
Exits non-zero, saying why, when any of it fails."""
import argparse
import base64
import json
import os
import signal
import struct
import subprocess
import sys
import time
import zlib


class Browser:
    def __init__(self, profile):
        to_chrome_r, to_chrome_w = os.pipe()
        from_chrome_r, from_chrome_w = os.pipe()
        args = ["chromium", "--headless=new", "--no-sandbox", "--remote-debugging-pipe", "--use-angle=swiftshader",
                "--enable-unsafe-swiftshader", "--hide-scrollbars", "--mute-audio", "--no-first-run",
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--window-size=540,1170", "--force-device-scale-factor=1", f"--user-data-dir={profile}", "about:blank"]

        def fds():
            os.dup2(to_chrome_r, 3)
            os.dup2(from_chrome_w, 4)

        # A process group of its own, so that closing ends its renderer and GPU processes too.
        self.proc = subprocess.Popen(args, preexec_fn=fds, pass_fds=(3, 4), start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(profile, "..", "chromium.log"), "w"))
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.out = os.fdopen(to_chrome_w, "wb")
        self.inp = os.fdopen(from_chrome_r, "rb")
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.session = None

    def _read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.inp.fileno(), 1 << 16)
            if not chunk:
                raise SystemExit("web-page-check: chromium ended")
            self.buffer += chunk
        msg, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        self.out.write(json.dumps(msg).encode() + b"\0")
        self.out.flush()
        while True:
            m = self._read()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise SystemExit(f"web-page-check: {method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in r:
            raise SystemExit(f"web-page-check: {expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def close(self):
        """Ends the browser and every process it started (they write to the profile until they are
        gone, which a caller removing the profile next must not race with)."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)


# What the console may say without anything being wrong: swiftshader notes that reading a frame back
# (a mix's thumbnail) waits for the GPU; and before the first tap the browser refuses to start the
# audio, which is the rule the tap check is about.
BENIGN = ("GPU stall due to ReadPixels", "The AudioContext was not allowed to start")

# The output's level, measured by an analyser on the audio worklet's node: RMS_START starts it,
# RMS_READ reads the loudest RMS of 100 ms windows since the last read (and starts over).
RMS_START = """(function () {
  var out = Module.skyloopAudio, a = out.ctx.createAnalyser();
  a.fftSize = 2048;
  out.node.connect(a);
  var data = new Float32Array(a.fftSize);
  window.skyloopLevel = { peak: 0 };
  setInterval(function () {
    a.getFloatTimeDomainData(data);
    var s = 0;
    for (var i = 0; i < data.length; ++i) s += data[i] * data[i];
    window.skyloopLevel.peak = Math.max(window.skyloopLevel.peak, Math.sqrt(s / data.length));
  }, 100);
  return true;
})()"""
RMS_READ = "(function () { var p = window.skyloopLevel.peak; window.skyloopLevel.peak = 0; return p; })()"


def console_texts(events):
    return [" ".join(str(a.get("value", a.get("description", ""))) for a in e["params"].get("args", []))
            for e in events if e.get("method") == "Runtime.consoleAPICalled"]


def console_problems(events):
    problems = []
    for e in events:
        if e.get("method") == "Runtime.consoleAPICalled":
            p = e["params"]
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in p.get("args", []))
            if p["type"] in ("error", "warning", "warn", "assert"):
                problems.append(f"console.{p['type']}: {text}")
        elif e.get("method") == "Log.entryAdded":
            entry = e["params"]["entry"]
            if entry["level"] in ("error", "warning") and "favicon" not in entry.get("url", "") and \
                    not any(b in entry["text"] for b in BENIGN):
                problems.append(f"{entry['source']} {entry['level']}: {entry['text']}")
        elif e.get("method") == "Runtime.exceptionThrown":
            problems.append("exception: " + json.dumps(e["params"]["exceptionDetails"])[:500])
    return problems


# Wraps WebGL's shader calls before the page's own scripts run, to note what each compile and link
# gave; it only reads the answers the page gets anyway.
SHADER_PROBE = """(function () {
  var proto = WebGL2RenderingContext.prototype, compile = proto.compileShader, link = proto.linkProgram;
  var shaders = new WeakMap(), log = window.skyloopShaders = [];
  proto.compileShader = function (s) {
    compile.call(this, s);
    var entry = { type: this.getShaderParameter(s, this.SHADER_TYPE) == this.FRAGMENT_SHADER ? 'fragment' : 'vertex',
                  source: this.getShaderSource(s), compiled: !!this.getShaderParameter(s, this.COMPILE_STATUS) };
    shaders.set(s, entry);
    log.push(entry);
  };
  proto.linkProgram = function (p) {
    link.call(this, p);
    var ok = !!this.getProgramParameter(p, this.LINK_STATUS);
    (this.getAttachedShaders(p) || []).forEach(function (s) { var e = shaders.get(s); if (e) e.linked = ok; });
  };
})();"""

REPLAY_DIR = "/home/web_user/.local/share/skyloop"


def png_size(data):
    return struct.unpack(">II", data[16:24])


class Phone:
    """The emulated phone: CSS size, pixel ratio, and which way up it is held."""

    def __init__(self, b, width, height, ratio):
        self.b, self.width, self.height, self.ratio = b, width, height, ratio

    def hold(self, landscape):
        w, h = (self.height, self.width) if landscape else (self.width, self.height)
        self.b.call("Emulation.setDeviceMetricsOverride", {
            "width": w, "height": h, "deviceScaleFactor": self.ratio, "mobile": True,
            "screenOrientation": {"type": "landscapePrimary" if landscape else "portraitPrimary",
                                  "angle": 90 if landscape else 0}})
        return w, h


def touch(b, kind, points):
    b.call("Input.dispatchTouchEvent", {"type": kind, "touchPoints": [
        {"x": x, "y": y, "id": i + 1, "radiusX": 4, "radiusY": 4, "force": 1} for i, (x, y) in enumerate(points)]})


def wait_frames(b, n, seconds=30):
    start = b.evaluate("window.skyloopFrames.count")
    deadline = time.time() + seconds
    while b.evaluate("window.skyloopFrames.count") < start + n:
        if time.time() > deadline:
            raise SystemExit(f"web-page-check: the page drew no {n} frames within {seconds} s")
        time.sleep(0.1)


def check_canvas_fills(b, css_w, css_h, ratio, how):
    got = json.loads(b.evaluate("""JSON.stringify((function () {
        var c = document.getElementById('canvas'), r = c.getBoundingClientRect();
        return [innerWidth, innerHeight, r.left, r.top, r.width, r.height, c.width, c.height]; })())"""))
    iw, ih, left, top, rw, rh, cw, ch = got
    want = [css_w, css_h, 0, 0, css_w, css_h, round(css_w * ratio), round(css_h * ratio)]
    if got != want:
        raise SystemExit(f"web-page-check: {how}, the canvas does not fill the {css_w}x{css_h} screen at its "
                         f"pixel ratio {ratio}: window {iw}x{ih}, canvas at {left},{top} of {rw}x{rh} CSS "
                         f"pixels, {cw}x{ch} pixels")


def turn(b, phone, landscape, ratio):
    """Turns the phone, waits for the page to draw, and checks the canvas; the new CSS size."""
    css = phone.hold(landscape)
    wait_frames(b, 30)
    time.sleep(0.5)
    check_canvas_fills(b, css[0], css[1], ratio, "turned to landscape" if landscape else "turned upright again")
    return css


def screenshot(b, path):
    data = base64.b64decode(b.call("Page.captureScreenshot", {"format": "png"})["data"])
    with open(path, "wb") as fh:
        fh.write(data)
    return png_size(data)


def page_replay(b):
    """The lines of the replay the page is writing (its journal, flushed every half second)."""
    text = b.evaluate(f"""(function () {{
        var dir = '{REPLAY_DIR}', out = '';
        FS.readdir(dir).forEach(function (n) {{
          if (/^last\\.replay.*\\.part$/.test(n)) out += FS.readFile(dir + '/' + n, {{ encoding: 'utf8' }});
        }});
        return out; }})()""")
    # (Only whole lines: a buffer that filled up may have reached the file in the middle of one.)
    return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]


def wait_presses(b, before, n, seconds=15):
    """The presses after the first `before` in the page's replay, once there are `n` of them or the
    time is up (the journal reaches the file every half second, of the page's clock, frames apart)."""
    deadline = time.time() + seconds
    while True:
        presses = [e for e in page_replay(b) if e.get("e") == "press"][before:]
        if len(presses) >= n or time.time() > deadline:
            time.sleep(0.5)  # (and nothing more comes)
            return [e for e in page_replay(b) if e.get("e") == "press"][before:]
        time.sleep(0.3)


def letterbox(frame_w, frame_h, dw, dh):
    """The largest centred rectangle of the frame's shape in a dw x dh area (x, y, w, h; y from the top)."""
    w, h = dw, dw * frame_h // frame_w
    if h > dh:
        h, w = dh, dh * frame_w // frame_h
    return (dw - w) // 2, (dh - h) // 2, w, h


def two_fingers(b, targets, frame, css, ratio, how):
    """Two fingers down at once on the targets' frame positions, then up; the page's replay must show
    a press on each target by two touches."""
    before = len([e for e in page_replay(b) if e.get("e") == "press"])
    x0, y0, w, h = letterbox(frame[0], frame[1], round(css[0] * ratio), round(css[1] * ratio))
    points = [((x0 + t["x"] * w / frame[0]) / ratio, (y0 + (frame[1] - t["y"]) * h / frame[1]) / ratio)
              for t in targets]
    touch(b, "touchStart", points)
    time.sleep(0.15)
    touch(b, "touchEnd", [])
    presses = wait_presses(b, before, len(targets))
    got = sorted(str(e.get("object")) for e in presses)
    want = sorted(t["object"] for t in targets)
    ids = {e.get("id") for e in presses}
    if got != want or not all(e.get("touch") for e in presses) or len(ids) != len(presses):
        raise SystemExit(f"web-page-check: {how}, two fingers at once on {', '.join(want)} (CSS "
                         f"{', '.join(f'{x:.0f},{y:.0f}' for x, y in points)}) gave the presses "
                         f"{json.dumps(presses)}")
    print(f"web-page-check: {how}, two fingers at once reached {' and '.join(want)}")


def check_gestures(b, css):
    """A pinch and a swipe, where the browser would zoom and scroll a page that let it: on the canvas
    (whose touches the program takes) and on the page's own mixes button."""
    def view():
        return json.loads(b.evaluate(
            "JSON.stringify([visualViewport.scale, visualViewport.offsetLeft, visualViewport.offsetTop, "
            "scrollX, scrollY])"))
    button = json.loads(b.evaluate("JSON.stringify((function () { var r = document.getElementById("
                                   "'mix-button').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })())"))
    places = {"the canvas": (css[0] / 2, css[1] / 2, 30, 40),
              "the mixes button": ((button[0] + button[2]) / 2, (button[1] + button[3]) / 2,
                                   (button[2] - button[0]) / 2 - 3, 0)}
    for where, (cx, cy, dx, dy) in places.items():
        touch(b, "touchStart", [(cx - dx, cy - dy), (cx + dx, cy + dy)])
        for k in range(1, 11):
            touch(b, "touchMove", [(cx - dx - 8 * k, cy - dy - 12 * k), (cx + dx + 8 * k, cy + dy + 12 * k)])
            time.sleep(0.02)
        touch(b, "touchEnd", [])
        time.sleep(0.6)
        after_pinch = view()
        touch(b, "touchStart", [(cx, cy)])
        for k in range(1, 11):
            touch(b, "touchMove", [(cx - 4 * k, cy - k * (cy - 20) / 10)])
            time.sleep(0.02)
        touch(b, "touchEnd", [])
        time.sleep(0.6)
        after_swipe = view()
        if after_pinch != [1, 0, 0, 0, 0] or after_swipe != [1, 0, 0, 0, 0]:
            raise SystemExit(f"web-page-check: the browser took gestures from the page on {where}: after a "
                             f"pinch scale, offset and scroll are {after_pinch}, after a swipe {after_swipe}")
    print("web-page-check: a pinch and a swipe neither zoom nor scroll the page, on the canvas or on its button")

# The round trip: how long after a composition's load the check waits before tapping in it. The
# receiving scene fades in from the frame the other one left and takes taps about 10 s of game time
# after it woke (at the end of the load's frame); the rest is margin.
READY_AFTER_LOAD = 13.0
TRANSITION_OBJECT = "Interactive/TransitionInstrument"


def page_clock(lines):
    """The page's game clock from its replay journal: the unscaled time at the start of each frame
    that the steps lines reach (index: frame)."""
    times = [0.0]
    for e in lines:
        if "steps" in e and e["f"] == len(times) - 1:
            for step in e["steps"]:
                times.append(times[-1] + step)
    return times


def plan_legs(path):
    """The native program's replay of the round trip, as legs: the presses in one composition, up to
    and with the one on the transition instrument (the last leg has none). Each press: object, frame
    position, and its time in the native session (fixed step)."""
    lines = [json.loads(line) for line in open(path) if line.strip()]
    step = lines[0]["step"]
    legs, leg = [], []
    for e in lines:
        if e.get("e") == "press":
            if not e.get("object"):
                raise SystemExit(f"web-page-check: the native round trip has a press on nothing: {e}")
            leg.append({"object": e["object"], "x": e["x"], "y": e["y"], "t": e["f"] * step})
            if e["object"] == TRANSITION_OBJECT:
                legs.append(leg)
                leg = []
    legs.append(leg)
    return lines[0]["size"], legs


def wait_page_time(b, t, seconds=120):
    """Waits until the page's game clock has passed t; the journal's lines at that moment."""
    deadline = time.time() + seconds
    while True:
        lines = page_replay(b)
        if page_clock(lines)[-1] >= t:
            return lines
        if time.time() > deadline:
            raise SystemExit(f"web-page-check: the page's game clock did not reach {t:.1f} s within {seconds} s")
        time.sleep(0.3)


def tap_object(b, press, frame, css, ratio, how):
    """A real tap (touch start and end) where the native program pressed `press`'s object; the page's
    replay must show the press on that object. A press that reached nothing (the object not in place
    yet) is tried again a moment later; one that reached another object fails."""
    x0, y0, w, h = letterbox(frame[0], frame[1], round(css[0] * ratio), round(css[1] * ratio))
    for attempt in range(3):
        before = len([e for e in page_replay(b) if e.get("e") == "press"])
        point = ((x0 + press["x"] * w / frame[0]) / ratio, (y0 + (frame[1] - press["y"]) * h / frame[1]) / ratio)
        touch(b, "touchStart", [point])
        time.sleep(0.05)
        touch(b, "touchEnd", [])
        got = wait_presses(b, before, 1)
        if got and got[0].get("object") == press["object"]:
            return
        if got and got[0].get("object"):
            raise SystemExit(f"web-page-check: {how}, a tap meant for {press['object']} (CSS {point[0]:.0f},"
                             f"{point[1]:.0f}) reached {got[0]['object']}")
        time.sleep(0.3)
    raise SystemExit(f"web-page-check: {how}, three taps meant for {press['object']} reached nothing "
                     f"(the page's presses: {json.dumps(got)})")


def console_count(b, text):
    b.evaluate("0")  # (reads the events that came meanwhile)
    return sum(1 for t in console_texts(b.events) if text in t)


def round_trip(b, plan, scenes, out, css, ratio):
    """FirstCompo to SecondCompo and back, by real taps where the native program's replay of the same
    trip pressed: in each composition its instruments up to the combination that unlocks the
    transition instrument, then that one. Each composition must arrive (the load in the page's replay,
    the transition's log lines); on its arrival, before any tap, the picture is OUT/arrived-N.png.
    Returns the time of the page's last load (its game clock)."""
    frame, legs = plan_legs(plan)
    native_start = legs[0][0]["t"] if legs[0] else 0
    ready = native_start + 1.0  # (the first composition: as long after its start as natively)
    launched = 0
    for n, leg in enumerate(legs):
        scene = scenes[n]
        t0 = None
        for i, press in enumerate(leg):
            at = ready + (press["t"] - leg[0]["t"])
            wait_page_time(b, at)
            if t0 is None:
                t0 = time.time()
            tap_object(b, press, frame, css, ratio, f"in {scene}")
            if press["object"] == TRANSITION_OBJECT:
                launched += 1
        if n + 1 == len(legs):
            print(f"web-page-check: back in {scene}, {len(leg)} taps: every instrument on")
            return ready
        deadline = time.time() + 20
        while console_count(b, "here go the transition !") < launched:
            if time.time() > deadline:
                raise SystemExit(f"web-page-check: the tap on the transition instrument in {scene} launched nothing")
            time.sleep(0.3)
        nxt = scenes[n + 1]
        deadline = time.time() + 90
        while True:
            lines = page_replay(b)
            loads = [e for e in lines if "load" in e]
            if len(loads) > n:
                break
            if time.time() > deadline:
                raise SystemExit(f"web-page-check: {nxt} did not arrive within 90 s of the transition's launch in {scene}")
            time.sleep(0.5)
        if loads[n]["load"] != nxt:
            raise SystemExit(f"web-page-check: the transition from {scene} loaded {loads[n]['load']}, not {nxt}")
        if console_count(b, "Finish trnasition in sound manager !") < launched:
            raise SystemExit(f"web-page-check: {scene}'s transition did not end its sound")
        clock = page_clock(lines)
        f = loads[n]["f"]
        while len(clock) <= f + 1:  # (the steps of the load's frame reach the file a moment later)
            time.sleep(0.5)
            clock = page_clock(page_replay(b))
        ready = clock[f + 1] + READY_AFTER_LOAD
        wait_page_time(b, ready)
        screenshot(b, os.path.join(out, f"arrived-{n + 1}.png"))
        print(f"web-page-check: {scene} to {nxt}: {len(leg)} taps, the transition launched, {nxt} arrived "
              f"{time.time() - t0:.0f} s after the first of them")


def emulate_insets(b, insets):
    """A phone's safe area: its notch, corners and home bar (top, right, bottom, left, CSS pixels), as
    the page's env(safe-area-inset-*) reads them."""
    top, right, bottom, left = insets
    b.call("Emulation.setSafeAreaInsetsOverride", {"insets": {"top": top, "right": right, "bottom": bottom, "left": left}})


def check_safe_area(b, insets, css_w, css_h, ratio, out):
    """The canvas fills the screen less its insets (and has the pixels of that), and nothing of the
    picture is drawn in them: OUT/safe-area.png is the screen, OUT/safe-area-canvas.png the canvas's
    part of it (for comparison with the native picture, letterboxed into it, buttons included)."""
    top, right, bottom, left = insets
    got = json.loads(b.evaluate("""JSON.stringify((function () {
        var c = document.getElementById('canvas'), r = c.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height, c.width, c.height]; })())"""))
    want = [left, top, css_w - left - right, css_h - top - bottom,
            round((css_w - left - right) * ratio), round((css_h - top - bottom) * ratio)]
    if got != want:
        raise SystemExit(f"web-page-check: with the safe area inset by {insets} (top, right, bottom, left), "
                         f"the canvas is at {got[0]},{got[1]} of {got[2]}x{got[3]} CSS pixels with {got[4]}x"
                         f"{got[5]} pixels, not at {want[0]},{want[1]} of {want[2]}x{want[3]} with {want[4]}x{want[5]}")
    screenshot(b, os.path.join(out, "safe-area.png"))
    data = base64.b64decode(b.call("Page.captureScreenshot", {"format": "png", "clip": {
        "x": left, "y": top, "width": want[2], "height": want[3], "scale": 1}})["data"])
    with open(os.path.join(out, "safe-area-canvas.png"), "wb") as fh:
        fh.write(data)
    print(f"web-page-check: the canvas keeps to the safe area inset by {insets} (top, right, bottom, left)")


def brightness(b):
    """The mean brightness (0-255) of the screen, from a screenshot at a tenth of its size."""
    css = json.loads(b.evaluate("JSON.stringify([innerWidth, innerHeight])"))
    data = base64.b64decode(b.call("Page.captureScreenshot", {"format": "png", "clip": {
        "x": 0, "y": 0, "width": css[0], "height": css[1], "scale": 0.1}})["data"])
    width, height = png_size(data)
    depth, colour = data[24], data[25]
    if depth != 8 or colour not in (2, 6):
        raise SystemExit("web-page-check: a screenshot that is not 8-bit RGB(A)")
    channels = 3 if colour == 2 else 4
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, stride, total = zlib.decompress(idat), width * channels, 0
    prev = bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            up, ul = prev[x], prev[x - channels] if x >= channels else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + up) & 255
            elif f == 3:
                line[x] = (line[x] + (a + up) // 2) & 255
            elif f == 4:
                p = a + up - ul
                pa, pb, pc = abs(p - a), abs(p - up), abs(p - ul)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else up if pb <= pc else ul)) & 255
        total += sum(line[x] for x in range(stride) if x % channels < 3)
        prev = line
    return total / (width * height * 3)


def check_cancel(b, plan, css, ratio):
    """A touch that the browser cancels (the system took it) is no tap: a touch start on the pause
    button ended by touchcancel must leave the game playing, and reach the program as a cancel (its
    replay). The same touch lifted pauses the game (the screen darkens), and another resumes it."""
    lines = [json.loads(line) for line in open(plan) if line.strip()]
    frame = lines[0]["size"]
    press = next(e for e in lines if e.get("e") == "press")
    x0, y0, w, h = letterbox(frame[0], frame[1], round(css[0] * ratio), round(css[1] * ratio))
    point = ((x0 + press["x"] * w / frame[0]) / ratio, (y0 + (frame[1] - press["y"]) * h / frame[1]) / ratio)
    before = brightness(b)
    ends = len([e for e in page_replay(b) if e.get("e") in ("release", "cancel")])
    touch(b, "touchStart", [point])
    time.sleep(0.15)
    b.call("Input.dispatchTouchEvent", {"type": "touchCancel", "touchPoints": []})
    time.sleep(1.5)
    cancelled = brightness(b)
    got = [e.get("e") for e in page_replay(b) if e.get("e") in ("release", "cancel")][ends:]
    touch(b, "touchStart", [point])
    time.sleep(0.05)
    touch(b, "touchEnd", [])
    time.sleep(1.5)
    paused = brightness(b)
    touch(b, "touchStart", [point])
    time.sleep(0.05)
    touch(b, "touchEnd", [])
    time.sleep(1.5)
    resumed = brightness(b)
    print(f"web-page-check: the screen's brightness {before:.1f}, after a cancelled touch on the pause button "
          f"{cancelled:.1f}, after a tap on it {paused:.1f} (paused), after another {resumed:.1f}")
    if got != ["cancel"]:
        raise SystemExit(f"web-page-check: a cancelled touch reached the program as {got}, not as one cancel")
    if not paused < 0.8 * before or not resumed > 0.9 * before:
        raise SystemExit("web-page-check: a tap on the pause button did not pause and resume the game "
                         "(the cancelled touch's check cannot tell anything)")
    if not cancelled > 0.9 * before:
        raise SystemExit("web-page-check: a cancelled touch on the pause button paused the game")
    print("web-page-check: a touch that the browser cancelled is no tap (the game plays on)")


def check_safe_area_change(b, css_w, css_h, ratio):
    """The safe area changes while the window keeps its size (the insets gone): the canvas, and its
    pixels, must follow."""
    emulate_insets(b, (0, 0, 0, 0))
    wait_frames(b, 30)
    time.sleep(0.5)
    check_canvas_fills(b, css_w, css_h, ratio, "with the insets gone (the window's size unchanged)")
    print("web-page-check: the canvas follows a change of the safe area alone")


def check_session(b, seconds, out):
    """Plays on for `seconds`: the worklet must not run dry once, and the sound must go on. The picture
    at the end is OUT/session.png."""
    levels, queued, deltas = [], [], []
    watch_long_tasks(b)
    end = time.time() + seconds
    while time.time() < end:
        time.sleep(1)
        st = json.loads(b.evaluate("JSON.stringify(Module.skyloopAudio.stats())"))
        queued.append(1000 * st["queuedFrames"] / st["sampleRate"])
        levels.append(b.evaluate(RMS_READ))
        recent = json.loads(b.evaluate("JSON.stringify(window.skyloopFrames.recent)"))
        deltas.extend(y - x for x, y in zip(recent[-8:], recent[-7:]))
    st = json.loads(b.evaluate("JSON.stringify(Module.skyloopAudio.stats())"))
    with open(os.path.join(out, "session.png"), "wb") as fh:
        fh.write(base64.b64decode(b.call("Page.captureScreenshot", {"format": "png"})["data"]))
    # Counted from the tap on: the first seconds of sound are part of the session too.
    underruns, missing = st["underruns"], st["missingFrames"]
    print(f"web-page-check: {seconds:.0f} s of play: {underruns} underruns since the tap ({missing} frames left silent); "
          f"frame time {sum(deltas) / len(deltas):.1f} ms on average (worst {max(deltas):.1f} ms); "
          f"the worklet's queue {sum(queued) / len(queued):.0f} ms on average ({min(queued):.0f}-{max(queued):.0f}), "
          f"lead {st['leadMs']:.0f} ms now (at most {st['maxLeadMs']:.0f}; the main thread away at most "
          f"{st['maxGapMs']:.0f} ms between two renders; the longest render {st['maxRenderMs']:.0f} ms), output latency {st['baseLatencyMs']:.1f} ms; "
          f"output RMS {min(levels):.4f}-{max(levels):.4f} per second")
    print_pump_gaps(st)
    if st["state"] != "running":
        raise SystemExit(f"web-page-check: after {seconds:.0f} s of play the audio is {st['state']}")
    if underruns > 0:
        # When (the audio clock, in ms) it ran dry, and the main thread's long absences before: time, ms
        # away, the queue's length (ms) as it left.
        raise SystemExit(f"web-page-check: the audio worklet ran dry {underruns} times since the tap, at "
                         f"{st['underrunTimes']} ms; the main thread was away over 100 ms at {st['longGaps']}; "
                         f"{long_tasks(b)}")
    if not max(levels) > 0:
        raise SystemExit("web-page-check: the session played silently")


def play_round_trip(b, args, css, ratio):
    """The round trip (with every instrument on, by the player's taps), then play on, with every
    instrument of the composition it came back to on, until --session seconds since the tap (at least
    ten more); the worklet must not have run dry once in all that time."""
    start = time.time() - 3.5  # (the tap came a moment before: the audio's and the level's checks)
    round_trip(b, args.round_trip, args.scenes.split(","), args.out, css, ratio)
    rest = max(10.0, args.session - (time.time() - start))
    check_session(b, rest, args.out)
    st = json.loads(b.evaluate("JSON.stringify(Module.skyloopAudio.stats())"))
    print(f"web-page-check: the round trip and the play after it: {time.time() - start:.0f} s since the tap "
          f"with every instrument on from its first leg, {st['underruns']} underruns of the audio worklet in all")


def watch_long_tasks(b):
    """Notes the page's tasks of over 50 ms from now on (the browser's long-task entries)."""
    b.evaluate("""(function () {
      var tasks = window.skyloopLongTasks = [];
      new PerformanceObserver(function (list) {
        list.getEntries().forEach(function (e) { tasks.push([Math.round(e.startTime), Math.round(e.duration)]); });
      }).observe({ entryTypes: ['longtask'] });
      return true; })()""")


def long_tasks(b):
    """The long tasks since watch_long_tasks, on the audio clock's time line (ms), as text."""
    got = json.loads(b.evaluate("JSON.stringify({ tasks: window.skyloopLongTasks, "
                                "clock: performance.now() - 1000 * Module.skyloopAudio.ctx.currentTime })"))
    tasks = [[round(t - got["clock"]), d] for t, d in got["tasks"]]
    return f"the page's tasks of over 50 ms (audio time, ms long): {tasks[-30:]}"


def print_pump_gaps(st):
    """How long the main thread was away between two renders of the sound (the lead must outlast it),
    from the output's stats."""
    p50, p99, p999 = st["gapMs"]
    print(f"web-page-check: the main thread away between two renders: {p50} ms or less half of the time, "
          f"{p99} ms or less 99 % of it, {p999} ms or less 99.9 % of it, at most {st['maxGapMs']:.0f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("out")
    parser.add_argument("--phone", default="270,585,2", help="CSS width, CSS height, pixel ratio (upright)")
    parser.add_argument("--shots", type=int, default=1)
    parser.add_argument("--settle", type=float, default=2, help="seconds from the 60th frame to the first screenshot")
    parser.add_argument("--tap")
    parser.add_argument("--session", type=float, default=0,
                        help="with --tap: seconds of play after it, with no underrun of the audio worklet")
    parser.add_argument("--round-trip", help="with --tap: the native program's replay of a round trip between "
                        "the compositions, played by real taps (--session: its length in all, from the tap)")
    parser.add_argument("--scenes", default="FirstCompo,SecondCompo,FirstCompo",
                        help="the compositions the round trip passes through")
    parser.add_argument("--insets", help="top,right,bottom,left: the phone's safe area is inset by so many CSS "
                        "pixels; the canvas must keep to it")
    parser.add_argument("--cancel", help="the native program's replay of a click on the pause button: a touch "
                        "there that the browser cancels must not pause the game")
    parser.add_argument("--touches")
    parser.add_argument("--rotate", action="store_true")
    parser.add_argument("--gestures", action="store_true")
    parser.add_argument("--shaders", action="store_true")
    parser.add_argument("--check", action="store_true", help="the page runs the content's check (?check)")
    parser.add_argument("--profile", help="the browser's profile (default: OUT_DIR/profile, new)")
    parser.add_argument("--recovered", action="store_true",
                        help="the profile's last visit was cut off: its replay must have been recovered")
    args = parser.parse_args()
    pw, ph, ratio = (float(v) for v in args.phone.split(","))
    pw, ph = int(pw), int(ph)
    insets = [int(v) for v in args.insets.split(",")] if args.insets else None
    profile = args.profile or os.path.join(args.out, "profile")
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(profile, exist_ok=True)
    b = Browser(profile)
    try:
        target = next(t for t in b.call("Target.getTargets", session=False)["targetInfos"] if t["type"] == "page")
        b.session = b.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                           session=False)["sessionId"]
        b.call("Runtime.enable")
        b.call("Log.enable")
        b.call("Page.enable")
        phone = Phone(b, pw, ph, ratio)
        phone.hold(False)
        b.call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        b.call("Page.addScriptToEvaluateOnNewDocument", {"source": SHADER_PROBE})
        if args.insets:
            emulate_insets(b, insets)
        b.call("Page.navigate", {"url": args.url})
        if args.check:
            verdict = None
            deadline = time.time() + 60
            while verdict is None and time.time() < deadline:
                time.sleep(0.2)
                b.evaluate("0")  # (reads the events that came meanwhile)
                verdict = next((t for t in console_texts(b.events) if t.startswith("skyloop check:")), None)
            print(f"web-page-check: {verdict}")
            if verdict is None or "is fine" not in verdict or "not compiled" in verdict:
                raise SystemExit("web-page-check: the content's check in the page did not pass\n" +
                                 "\n".join(console_texts(b.events)[-20:]))
            check_shaders_and_console(b, args)
            return
        deadline = time.time() + 60
        while time.time() < deadline:
            if (b.evaluate("window.skyloopFrames ? window.skyloopFrames.count : 0") or 0) >= 60:
                break
            time.sleep(0.2)
        else:
            raise SystemExit("web-page-check: the page drew no 60 frames within 60 s\n" +
                             "\n".join(console_problems(b.events)))
        frames = b.evaluate("JSON.stringify(window.skyloopFrames)")
        f = json.loads(frames)
        time.sleep(args.settle)
        f2 = json.loads(b.evaluate("JSON.stringify(window.skyloopFrames)"))
        recent = f2["recent"]
        deltas = [b2 - a2 for a2, b2 in zip(recent, recent[1:])]
        mean = sum(deltas) / len(deltas)
        print(f"web-page-check: first frame {f['first'][0]:.0f} ms after the page began to load; "
              f"frame time {mean:.1f} ms on average over the last {len(deltas)} frames (worst {max(deltas):.1f} ms)")
        if args.insets:
            check_safe_area(b, insets, pw, ph, ratio, args.out)
        else:
            check_canvas_fills(b, pw, ph, ratio, "held upright")
        if args.recovered:
            kept = b.evaluate(f"FS.readdir('{REPLAY_DIR}').filter(function (n) {{ return /^recovered-.*\\.replay$/.test(n); }})")
            if not kept:
                raise SystemExit("web-page-check: the replay of the visit that was cut off was not recovered")
            print(f"web-page-check: the replay of the visit that was cut off was recovered as {kept[0]}")
        for i in range(args.shots):
            if i:
                time.sleep(0.7)
            screenshot(b, os.path.join(args.out, f"page-{i + 1}.png"))
        if args.rotate:  # before any tap changes the picture
            turn(b, phone, True, ratio)
            screenshot(b, os.path.join(args.out, "landscape.png"))
            turn(b, phone, False, ratio)
            screenshot(b, os.path.join(args.out, "upright.png"))
        if args.tap:
            tap = [float(v) for v in args.tap.split(",")]
            state = b.evaluate("Module.skyloopAudioState()")
            if state == "running":
                raise SystemExit("web-page-check: the audio ran before any tap: the autoplay rule is not in force")
            touch(b, "touchStart", [tap])
            time.sleep(0.05)
            touch(b, "touchEnd", [])
            time.sleep(1.5)
            state = b.evaluate("Module.skyloopAudioState()")
            if state != "running":
                raise SystemExit(f"web-page-check: after a tap the audio is {state}, not running")
            b.evaluate(RMS_START)
            time.sleep(2)
            rms = b.evaluate(RMS_READ)
            print(f"web-page-check: after a tap the audio runs; output RMS up to {rms:.4f}")
            if not rms > 0:
                raise SystemExit("web-page-check: the audio runs, but silently")
            if args.round_trip:
                play_round_trip(b, args, (pw, ph), ratio)
            elif args.session > 0:
                check_session(b, args.session, args.out)
            if args.touches:
                wait_presses(b, 0, 1)  # the tap's press in the replay, before the fingers count theirs
        if args.touches:
            targets = [{"object": e["object"], "x": e["x"], "y": e["y"]}
                       for e in (json.loads(line) for line in open(args.touches) if line.strip())
                       if e.get("e") == "press" and e.get("object")]
            header = page_replay(b)[0]
            frame = header["size"]
            two_fingers(b, targets, frame, (pw, ph), ratio, "held upright")
            if args.rotate:
                two_fingers(b, targets, frame, turn(b, phone, True, ratio), ratio, "turned to landscape")
                two_fingers(b, targets, frame, turn(b, phone, False, ratio), ratio, "turned upright again")
        if args.gestures:
            check_gestures(b, (pw, ph))
        if args.insets:
            check_safe_area_change(b, pw, ph, ratio)
        if args.cancel:
            check_cancel(b, args.cancel, (pw, ph), ratio)
        check_shaders_and_console(b, args)
    finally:
        b.close()


def check_shaders_and_console(b, args):
    """Every shader the page compiled compiled and linked, and the console is clean."""
    shaders = b.evaluate("window.skyloopShaders")
    failed = [s for s in shaders if not s["compiled"] or not s.get("linked", False)]
    if failed:
        raise SystemExit(f"web-page-check: {len(failed)} of {len(shaders)} shaders did not compile or link; "
                         f"the first:\n{failed[0]['source'][:2000]}")
    if args.shaders:
        with open(os.path.join(args.out, "shaders.json"), "w") as fh:
            json.dump([s["source"] for s in shaders if s["type"] == "fragment"], fh)
    problems = console_problems(b.events)
    if problems:
        raise SystemExit("web-page-check: the console is not clean:\n" + "\n".join(problems[:20]))


if __name__ == "__main__":
    main()
