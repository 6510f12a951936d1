#!/usr/bin/env python3
"""web-page-check.py URL OUT_DIR: drives Debian's chromium (headless, WebGL 2 on swiftshader) through the
DevTools protocol over a pipe, and checks the page as a player meets it:
- the page loads and its frames run; the time to the first frame and the frame time are printed;
- the console stays clean (no error, no warning from the program);
- a screenshot (OUT_DIR/page.png) is taken of the picture;
- with --tap X,Y: a real touch (the protocol's input events, which the browser counts as the player's
  gesture) at X,Y lifts the browser's autoplay rule: the audio must then run, with sound coming out.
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


# What the console may say without anything being wrong: the interim audio output's node is deprecated;
# swiftshader notes that reading a frame back (a mix's thumbnail) waits for the GPU; and before the
# first tap the browser refuses to start the audio, which is the rule the tap check is about.
BENIGN = ("The ScriptProcessorNode is deprecated", "GPU stall due to ReadPixels",
          "The AudioContext was not allowed to start")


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


def main():
    url, out = sys.argv[1], sys.argv[2]
    tap = None
    if len(sys.argv) > 3 and sys.argv[3].startswith("--tap="):
        tap = [float(v) for v in sys.argv[3][6:].split(",")]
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
            rms = b.evaluate("""new Promise(function (done) {
                var sdl = Module.SDL2, ctx = sdl.audioContext, a = ctx.createAnalyser();
                a.fftSize = 2048;
                sdl.audio.scriptProcessorNode.connect(a);
                var peak = 0, n = 0, data = new Float32Array(a.fftSize);
                var id = setInterval(function () {
                  a.getFloatTimeDomainData(data);
                  var s = 0;
                  for (var i = 0; i < data.length; ++i) s += data[i] * data[i];
                  peak = Math.max(peak, Math.sqrt(s / data.length));
                  if (++n == 20) { clearInterval(id); done(peak); }
                }, 100);
              })""")
            print(f"web-page-check: after a tap the audio runs; output RMS up to {rms:.4f}")
            if not rms > 0:
                raise SystemExit("web-page-check: the audio runs, but silently")
        problems = console_problems(b.events)
        if problems:
            raise SystemExit("web-page-check: the console is not clean:\n" + "\n".join(problems[:20]))
    finally:
        b.close()


if __name__ == "__main__":
    main()
