#!/usr/bin/env python3
"""web-page-check.py URL OUT_DIR: drives Debian's chromium (headless, WebGL 2 on swiftshader) through the
DevTools protocol over a pipe, and checks the page as a player meets it:
- the page loads and its frames run; the time to the first frame and the frame time are printed;
- the console stays clean (no error, no warning from the program);
- a screenshot (OUT_DIR/page.png) is taken of the picture;
- with --tap X,Y: a real touch (the protocol's input events, which the browser counts as the player's
  gesture) at X,Y lifts the browser's autoplay rule: the audio must then run, with sound coming out;
- with --session S as well: the page plays on for S seconds after the tap, and the audio worklet must
  not have run dry once in that time (its underrun counter, Module.skyloopAudio.stats()); the frame
  time, the output's lead and the sound's level over the session are printed.
Exits non-zero, saying why, when any of it fails."""
import base64
import json
import os
import subprocess
import sys
import time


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

        self.proc = subprocess.Popen(args, preexec_fn=fds, pass_fds=(3, 4), stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(profile, "..", "chromium.log"), "w"))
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
        self.proc.kill()
        self.proc.wait()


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


def check_session(b, seconds, out):
    """Plays on for `seconds`: the worklet must not run dry once, and the sound must go on. The picture
    at the end is OUT/session.png."""
    levels, queued, deltas = [], [], []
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
    if st["state"] != "running":
        raise SystemExit(f"web-page-check: after {seconds:.0f} s of play the audio is {st['state']}")
    if underruns > 0:
        # When (the audio clock, in ms) it ran dry, and the main thread's long absences before: time, ms
        # away, the queue's length (ms) as it left.
        raise SystemExit(f"web-page-check: the audio worklet ran dry {underruns} times since the tap, at "
                         f"{st['underrunTimes']} ms; the main thread was away over 100 ms at {st['longGaps']}")
    if not max(levels) > 0:
        raise SystemExit("web-page-check: the session played silently")


def main():
    url, out = sys.argv[1], sys.argv[2]
    tap = None
    session = 0
    for a in sys.argv[3:]:
        if a.startswith("--tap="):
            tap = [float(v) for v in a[6:].split(",")]
        elif a.startswith("--session="):
            session = float(a[10:])
        else:
            raise SystemExit(f"web-page-check: unknown option {a}")
    os.makedirs(os.path.join(out, "profile"), exist_ok=True)
    b = Browser(os.path.join(out, "profile"))
    try:
        target = next(t for t in b.call("Target.getTargets", session=False)["targetInfos"] if t["type"] == "page")
        b.session = b.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                           session=False)["sessionId"]
        b.call("Runtime.enable")
        b.call("Log.enable")
        b.call("Page.enable")
        b.call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        b.call("Page.navigate", {"url": url})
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
        time.sleep(2)
        f2 = json.loads(b.evaluate("JSON.stringify(window.skyloopFrames)"))
        recent = f2["recent"]
        deltas = [b2 - a2 for a2, b2 in zip(recent, recent[1:])]
        mean = sum(deltas) / len(deltas)
        print(f"web-page-check: first frame {f['first'][0]:.0f} ms after the page began to load; "
              f"frame time {mean:.1f} ms on average over the last {len(deltas)} frames (worst {max(deltas):.1f} ms)")
        shot = b.call("Page.captureScreenshot", {"format": "png"})
        with open(os.path.join(out, "page.png"), "wb") as fh:
            fh.write(base64.b64decode(shot["data"]))
        if tap:
            state = b.evaluate("Module.skyloopAudioState()")
            if state == "running":
                raise SystemExit("web-page-check: the audio ran before any tap: the autoplay rule is not in force")
            for kind in ("touchStart", "touchEnd"):
                points = [] if kind == "touchEnd" else [{"x": tap[0], "y": tap[1], "id": 1}]
                b.call("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
                time.sleep(0.05)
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
            if session > 0:
                check_session(b, session, out)
        problems = console_problems(b.events)
        if problems:
            raise SystemExit("web-page-check: the console is not clean:\n" + "\n".join(problems[:20]))
    finally:
        b.close()


main()
