#!/usr/bin/env python3
"""Measures the compositions as a listener (and a viewer) would, from real headless renders.

Uses only the standard library plus sox, ffmpeg and (for `voices`) aubio's command-line tools, which
scripts/install-deps.sh installs. Every run is headless on the fixed step, so the figures repeat.

  scripts/measure-music.py silence  [--scene FirstCompo] [--seconds 700]   quiet stretches of an autoplay session
  scripts/measure-music.py layers   [--scene FirstCompo]                   each layer alone and its share of the mix
  scripts/measure-music.py voices                                          phrase lengths, word onsets, speech band
  scripts/measure-music.py timing   [--scene FirstCompo] [--seconds 700]   where the voices of a session start, overlaps
  scripts/measure-music.py flash    [--scene FirstCompo] [--seconds 700]   flashes per second over recorded frames
  scripts/measure-music.py tts                                             compares the speech engines for the phrases

Options common to all: --exe (default build/app/skyloop), --content (default content/), --keep DIR (keep renders).
"""
import argparse
import array
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 48000


# ---------------------------------------------------------------------------------------------
# Running the game and reading what it wrote

def run_game(args, scene, seconds, out_dir, taps=(), extra=(), record=True, draw=False):
    """Runs one headless session; `taps` are (time, line) pairs of the input script."""
    os.makedirs(out_dir, exist_ok=True)
    cmd = [args.exe, "--headless", "--scene", scene, "--seconds", str(seconds), "--seed", str(args.seed),
           "--log", os.path.join(out_dir, "log.jsonl"), "--audio-trace", os.path.join(out_dir, "trace.jsonl")]
    if not draw:
        cmd.append("--no-draw")
    if args.content:
        cmd += ["--content", args.content]
    if record:
        cmd += ["--record", out_dir]
    if taps:
        script = os.path.join(out_dir, "input.txt")
        with open(script, "w") as f:
            for t, line in taps:
                f.write(f"{t:.3f} {line}\n")
        cmd += ["--input", script]
    cmd += list(extra)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out_dir


def read_lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def read_json(path):
    with open(path) as f:
        return json.load(f)


def composition(args, scene):
    """The composition's scene data and bank: instruments, tap names, tempo, the toggle."""
    root = args.content or os.path.join(ROOT, "content")
    s = read_json(os.path.join(root, "scenes", scene + ".json"))
    found = {}

    def walk(o, path):
        p = (path + "/" if path else "") + o["name"]
        for c in o.get("components", []):
            found.setdefault(c["type"], (p, c))
        for ch in o.get("children", []):
            walk(ch, p)

    for o in s["objects"]:
        walk(o, "")
    sm = found["Sound_Manager"][1]
    bank = read_json(os.path.join(root, "banks", sm["bankToLoad"] + ".json"))
    music = next(iter(bank["music"].values()))
    c = {
        "scene": scene, "sm": sm, "bank": bank, "music": music,
        "tempo": music["tempo"], "bar": 60.0 / music["tempo"] * music.get("beatsPerBar", 4),
        "loop": 60.0 / music["tempo"] * music.get("beatsPerBar", 4) * music.get("lengthBars", 1),
        "instruments": [],
    }
    for instr in sm["listInstru"]:
        obj = instr["sceneObjectOfTheInstrument"]
        c["instruments"].append({"name": obj.split("/")[-1], "tap": obj.split("/")[-1],
                                 "variations": len(instr["switches"]), "unmute": instr["nameEventUnMute"]})
    toggle = found.get("TouchOnOff")
    if toggle:
        c["instruments"].append({"name": toggle[0].split("/")[-1], "tap": toggle[0].split("/")[-1],
                                 "variations": len(toggle[1]["switchs"]), "unmute": toggle[1]["nameEventUnMute"],
                                 "toggle": True})
    return c


def read_wav(path, t0=0.0, t1=None):
    """Interleaved stereo 16-bit samples from t0 to t1 seconds, as an array of ints."""
    with wave.open(path) as w:
        rate, ch = w.getframerate(), w.getnchannels()
        w.setpos(min(w.getnframes(), int(t0 * rate)))
        n = (w.getnframes() - w.tell()) if t1 is None else max(0, int((t1 - t0) * rate))
        data = array.array("h")
        data.frombytes(w.readframes(n))
    return data, rate, ch


def db(power):
    return 10 * math.log10(power) if power > 1e-20 else -200.0


def sox_stat(path, effects=(), t0=None, dur=None, mix=None):
    """RMS level (dBFS) of a file (or of a mix: a list of (gain, path)) after sox effects."""
    cmd = ["sox"]
    if mix:
        cmd.append("-m")
        for g, p in mix:
            cmd += ["-v", str(g), p]
    else:
        cmd.append(path)
    cmd += ["-n"]
    if t0 is not None:
        cmd += ["trim", str(t0), str(dur)]
    cmd += list(effects) + ["stats"]
    r = subprocess.run(cmd, capture_output=True, text=True)
    m = re.search(r"RMS lev dB\s+(-?[\d.]+|-inf)", r.stderr)
    if not m:
        raise RuntimeError("sox: " + r.stderr)
    return -200.0 if m.group(1) == "-inf" else float(m.group(1))


def windowed_levels(path, window=0.05):
    """RMS level (dBFS, both channels) of every `window` seconds of a long file, through ffmpeg."""
    n = int(window * RATE)
    r = subprocess.run(["ffmpeg", "-nostats", "-loglevel", "error", "-i", path, "-af",
                        f"asetnsamples=n={n}:p=0,astats=metadata=1:reset=1:measure_perchannel=none:"
                        "measure_overall=RMS_level,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=-",
                        "-f", "null", "-"], capture_output=True, text=True, check=True)
    levels = []
    for line in r.stdout.splitlines():
        if line.startswith("lavfi.astats.Overall.RMS_level="):
            v = line.split("=", 1)[1]
            levels.append(-200.0 if v in ("-inf", "inf", "nan") else float(v))
    return levels


# ---------------------------------------------------------------------------------------------
# silence: quiet stretches of a whole autoplay session

def first_tap_time(trace):
    for t in trace:
        if t.get("op") == "post" and str(t.get("event", "")).find("Unmute") >= 0:
            return t["t"]
    return 0.0


def quiet_stretches(levels, window, start, floor_db):
    stretches, run_from = [], None
    for i, l in enumerate(levels + [0.0]):
        t = i * window
        if t < start:
            continue
        if l < floor_db:
            run_from = t if run_from is None else run_from
        elif run_from is not None:
            stretches.append((run_from, t - run_from))
            run_from = None
    return stretches


def cmd_silence(args):
    out = run_game(args, args.scene, args.seconds, os.path.join(args.work, "silence"), extra=["--autoplay"])
    trace = read_lines(os.path.join(out, "trace.jsonl"))
    start = first_tap_time(trace)
    levels = windowed_levels(os.path.join(out, "audio.wav"), 0.05)
    stretches = quiet_stretches(levels, 0.05, start, args.floor)
    longest = max((d for _, d in stretches), default=0.0)
    transitions = [t["t"] for t in trace if t.get("op") == "post" and str(t.get("event", "")).endswith("Transition_Start")]
    print(f"{args.scene}, autoplay, {args.seconds:.0f} s: first tap at {start:.2f} s, transitions at "
          + ", ".join(f"{t:.1f} s" for t in transitions))
    print(f"  stretches below {args.floor:.0f} dBFS (50 ms windows): {len(stretches)}, longest {longest:.2f} s")
    for t0, d in sorted(stretches, key=lambda s: -s[1])[:5]:
        print(f"    {t0:8.2f} s  {d:.2f} s")
    for tt in transitions:
        a, b = int(tt / 0.05), int((tt + 14) / 0.05)
        window = levels[a:b]
        print(f"  transition at {tt:.1f} s: quietest 50 ms in the next 14 s {min(window):.1f} dBFS, "
              f"median {sorted(window)[len(window) // 2]:.1f} dBFS")
    return 0 if longest <= 1.5 else 1


# ---------------------------------------------------------------------------------------------
# layers: each layer alone, and how much the full mix changes without it

READY = 6.0  # the scene opens for taps about 5 s after it starts
# Third-octave bands from 50 Hz to 10 kHz (edges at the centre times 2^(+-1/6)).
BANDS = [(round(fc / 2 ** (1 / 6)), round(fc * 2 ** (1 / 6))) for fc in
         [50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000,
          5000, 6300, 8000, 10000]]


def taps_to(c, states, start=READY):
    """Input lines that bring each instrument i to states[i] (0: off): instrument i is tapped in its
    own second from `start` on, 0.25 s apart, so that every run taps each instrument at the same times."""
    lines = []
    for i, s in enumerate(states):
        for k in range(s):
            lines.append((start + i + 0.25 * k, "tap " + c["instruments"][i]["tap"]))
    return lines, start + len(states)


def render_states(args, c, states, tag):
    """Renders the composition with the instruments in `states` over one whole loop of the music,
    starting on the first loop boundary two bars after the last possible tap (the same for every run of
    the composition, so that runs can be subtracted). Returns (wav path, t0, length)."""
    lines, last = taps_to(c, states)
    t0 = math.ceil((last + 2 * c["bar"]) / c["loop"]) * c["loop"]
    out = run_game(args, c["scene"], t0 + c["loop"] + 0.5, os.path.join(args.work, c["scene"] + "_" + tag), lines)
    return os.path.join(out, "audio.wav"), t0, c["loop"]


def band_powers(path, t0, dur, mix=None):
    return [10 ** (sox_stat(path, ["sinc", f"{lo}-{hi}"], t0, dur, mix) / 10) for lo, hi in BANDS]


def loudness(powers):
    """A listener's loudness of third-octave band powers: the sum of each band's power to the 0.3
    (Stevens' law), so that a layer that owns a band of its own counts for more than its share of power."""
    return sum(p ** 0.3 for p in powers)


def met(c, states):
    for combi in c["sm"].get("voiceCombi", []):
        pairs = combi.get("instruAndStateNeeded", [])
        if all(states[int(p["instru"][5:]) - 1] == p.get("stateNeeded", 1) for p in pairs):
            return pairs
    return None


def full_states(c, k):
    """Every instrument in variation k (or its last), moved off any voice combination, whose voice and
    ducking would colour the measure."""
    states = [min(k, ins["variations"]) for ins in c["instruments"]]
    while (pairs := met(c, states)) is not None:
        i = int(pairs[-1]["instru"][5:]) - 1
        states[i] = states[i] % c["instruments"][i]["variations"] + 1
    return states


def cmd_layers(args):
    c = composition(args, args.scene)
    n = len(c["instruments"])
    bed, t0, dur = render_states(args, c, [0] * n, "bed")
    bed_db = sox_stat(bed, [], t0, dur)
    print(f"{c['scene']} at {c['tempo']} bpm, loop {dur:.1f} s; the bed alone: {bed_db:.1f} dBFS")
    alone = []
    for i, ins in enumerate(c["instruments"]):
        levels = []
        for v in range(1, ins["variations"] + 1):
            states = [0] * n
            states[i] = v
            path, t0, dur = render_states(args, c, states, f"{i}_{v}")
            levels.append(sox_stat(None, [], t0, dur, mix=[(1, path), (-1, bed)]))
        power = sum(10 ** (l / 10) for l in levels) / len(levels)
        alone.append(db(power))
        print(f"  {ins['name']:<14} alone {db(power):6.1f} dBFS  (variations: "
              + ", ".join(f"{l:.1f}" for l in levels) + ")")
    median = sorted(alone)[len(alone) // 2] if len(alone) % 2 else sum(sorted(alone)[len(alone) // 2 - 1:len(alone) // 2 + 1]) / 2
    worst = max(abs(a - median) for a in alone)
    print(f"  median layer {median:.1f} dBFS; farthest layer {worst:.1f} dB from it")
    status = 0 if worst <= 6 else 1
    # The full mix, every instrument in variation k (the toggle in its own k), and the mix without each one.
    for k in range(1, 4):
        states = full_states(c, k)
        full, t0, dur = render_states(args, c, states, f"full{k}")
        full_db = sox_stat(full, [], t0, dur)
        full_bands = band_powers(full, t0, dur)
        print(f"  full mix, variations {states}: {full_db:.1f} dBFS")
        for i, ins in enumerate(c["instruments"]):
            without = list(states)
            without[i] = 0
            path, _, _ = render_states(args, c, without, f"full{k}_no{i}")
            rms_change = full_db - sox_stat(path, [], t0, dur)
            bands = band_powers(path, t0, dur)
            loud_change = 33.22 * math.log10(loudness(full_bands) / loudness(bands))  # 10 phon per doubling
            band_change = max(db(f) - db(w) for f, w in zip(full_bands, bands) if db(f) > db(max(full_bands)) - 30)
            print(f"    without {ins['name']:<14} RMS {-rms_change:+5.2f} dB, loudness {-loud_change:+5.2f} dB, "
                  f"most in one third-octave {-band_change:+5.1f} dB")
            if band_change < 1:
                status = 1
    return status


# ---------------------------------------------------------------------------------------------
# voices: the phrase files, and the speech band over the full mix

def voice_rows(args):
    root = args.content or os.path.join(ROOT, "content")
    rows = []
    with open(os.path.join(root, "voices", "voices.tsv")) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            rows.append({"compo": cols[0], "file": cols[1], "text": cols[-1],
                         "path": os.path.join(root, "sounds", cols[0], cols[1] + ".wav")})
    return rows


def word_onset(path, below_peak_db=45.0, window=0.005):
    """Seconds from the start of the file to the first 5 ms whose level is within 45 dB of the loudest
    (a quiet fricative such as the f of "follow" counts as the start of the words)."""
    data, rate, ch = read_wav(path)
    n = int(window * rate) * ch
    powers = [sum(x * x for x in data[i:i + n]) / max(1, len(data[i:i + n])) for i in range(0, len(data), n)]
    peak = max(powers)
    for k, p in enumerate(powers):
        if p > 0 and db(p) >= db(peak) - below_peak_db:
            return k * window
    return None


def aubio_first_onset(path):
    r = subprocess.run(["aubioonset", "-i", path, "-O", "hfc", "-t", "0.3", "-M", "0.05"], capture_output=True, text=True)
    vals = [float(x) for x in r.stdout.split()]
    return vals[0] if vals else None


def cmd_voices(args):
    status = 0
    full_cache = {}
    for row in voice_rows(args):
        c = composition(args, row["compo"])
        event = next(k for k, v in c["bank"]["sounds"].items() if v.get("file", "").endswith(row["file"] + ".wav"))
        sound = c["bank"]["sounds"][event]
        with wave.open(row["path"]) as w:
            frames, rate = w.getnframes(), w.getframerate()
        seconds = frames / rate
        bars = seconds / c["bar"]
        onset = word_onset(row["path"])
        aubio = aubio_first_onset(row["path"])
        # The words: from the onset to the last 5 ms within 35 dB of the loudest, before the echoes.
        volume = sound.get("volume", 1.0)
        duck = sound.get("duckMusic", {}).get("db", 0.0)
        speech = sox_stat(row["path"], ["remix", "1", "sinc", "300-3400", "vol", str(volume)], onset, 1.2)
        if c["scene"] not in full_cache:
            loudest = -200.0
            for k in range(1, 4):
                path, t0, dur = render_states(args, c, full_states(c, k), f"full{k}")
                loudest = max(loudest, sox_stat(path, ["remix", "1", "sinc", "300-3400"], t0, dur))
            full_cache[c["scene"]] = loudest
        music = full_cache[c["scene"]] + duck
        margin = speech - music
        whole = abs(bars - round(bars)) * c["bar"] * rate < 2
        print(f"{row['compo']}/{row['file']}: \"{row['text']}\"  {seconds:.4f} s = {bars:.4f} bars at {c['tempo']} bpm"
              f" ({'whole' if whole else 'NOT whole'}); words from {onset * 1000:.0f} ms (aubio onset "
              f"{(aubio or 0) * 1000:.0f} ms); speech band {speech:.1f} dBFS over the full mix's {music:.1f} "
              f"(ducked {duck:.0f} dB): {margin:+.1f} dB")
        if not whole or onset > 0.02 or margin < 3:
            status = 1
    return status


def cmd_timing(args):
    """Where the voices of an autoplay session start against the bar lines, and whether two different
    phrases sound at once. A post in frame k reaches the mixer with the block of frame k + 1, so a
    phrase that waits for the bar starts at the first bar heard from then on; its end is the end
    callback that the engine reports (earlier than start + length when another phrase cut it)."""
    out = run_game(args, args.scene, args.seconds, os.path.join(args.work, "timing"), extra=["--autoplay"], record=False)
    trace = read_lines(os.path.join(out, "trace.jsonl"))
    root = args.content or os.path.join(ROOT, "content")
    lengths = {}
    for bankfile in os.listdir(os.path.join(root, "banks")):
        bank = read_json(os.path.join(root, "banks", bankfile))
        for name, ev in bank.get("events", {}).items():
            for a in ev:
                snd = bank.get("sounds", {}).get(a.get("target"))
                if a.get("action") == "play" and snd and snd.get("type") == "sample" and "voice" in snd["file"]:
                    with wave.open(os.path.join(root, "sounds", snd["file"])) as w:
                        lengths[name] = w.getnframes() / w.getframerate()
    bars = {}  # heard times of the bar lines of each music event
    for t in trace:
        if t.get("op") == "callback" and t.get("kind") == "beat" and t.get("beat", 1) % 4 == 0:
            bars.setdefault(t["event"], []).append(t["sampleTime"] / RATE)
    ends = {t["playingId"]: t["sampleTime"] / RATE for t in trace if t.get("op") == "callback" and t.get("kind") == "end"}
    phrases = []
    for t in trace:
        if t.get("op") == "post" and t.get("event") in lengths and t.get("callbacks") == ["end"]:
            grid = next((v for k, v in bars.items() if k[:3] == t["event"][:3]), [])
            start = next((b for b in grid if b >= t["t"] + 1 / 60 - 1e-6), None)
            end = ends.get(t["playingId"])
            if start is None or end is None or end <= start:
                continue  # replaced before it started
            phrases.append((start, end, t["event"], t["t"]))
    phrases.sort()
    overlaps, longest, off_grid = 0, 0.0, 0
    for i, (s0, e0, ev0, _) in enumerate(phrases):
        grid = next((v for k, v in bars.items() if k[:3] == ev0[:3]), [])
        if min(abs(s0 - b) for b in grid) > 1e-4:
            off_grid += 1
        for s1, e1, ev1, _ in phrases[i + 1:]:
            if s1 >= e0:
                break
            if ev1 != ev0:
                overlap = e0 - s1
                longest = max(longest, overlap)
                if overlap > 0.13:  # an exclusive group fades the phrase it replaces over 0.12 s
                    overlaps += 1
    print(f"{args.scene}, autoplay, {args.seconds:.0f} s: {len(phrases)} phrases heard, {off_grid} off a bar line")
    for s0, e0, ev, posted in phrases[:10]:
        print(f"  {ev:<16} posted {posted:8.2f} s, heard {s0:8.3f} .. {e0:8.3f} s ({'whole' if abs(e0 - s0 - lengths[ev]) < 1e-3 else 'cut'})")
    print(f"  two different phrases heard at once (beyond the 0.12 s fade): {overlaps} times; longest overlap {longest:.2f} s")
    return 0 if overlaps == 0 and off_grid == 0 else 1


# ---------------------------------------------------------------------------------------------
# flash: the general flash threshold over recorded frames

def srgb_to_linear(v):
    v /= 255.0
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def cmd_flash(args):
    """Counts flashes as the web accessibility guidelines define them: a flash is a pair of opposing
    changes in relative luminance of 10 % or more of the brighter value, where the darker is below
    0.80; the picture fails when more than three flashes fall in one second over a quarter of the
    screen. Each cell of a 24 x 52 grid over the frame counts its own transitions; at every frame
    the one-second window behind it is judged by the largest count that a quarter of the cells share."""
    out = os.path.join(args.work, "flash")
    if not args.frames:
        shutil.rmtree(out, ignore_errors=True)
        run_game(args, args.scene, args.seconds, out, extra=["--autoplay", "--frame-every", str(args.every)]
                 + (["--input", args.input] if args.input else []), draw=True)
        frames_dir = os.path.join(out, "frames")
    else:
        frames_dir = args.frames
    gw, gh = 24, 52
    fps = 60.0 / args.every
    raw = subprocess.run(["ffmpeg", "-nostats", "-loglevel", "error", "-framerate", str(fps), "-pattern_type", "glob",
                          "-i", os.path.join(frames_dir, "*.png"), "-vf", f"scale={gw}:{gh}:flags=area",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    lut = [srgb_to_linear(v) for v in range(256)]
    cells = gw * gh
    nframes = len(raw) // (cells * 3)
    # Per cell: the luminance of the last extreme since the last transition, the direction of travel
    # (+1 up, -1 down, 0 none yet), and the times of its transitions.
    extreme = [None] * cells
    direction = [0] * cells
    transitions = [[] for _ in range(cells)]
    worst, worst_at, failing = 0, 0.0, 0
    for f in range(nframes):
        base = f * cells * 3
        t = f / fps
        for k in range(cells):
            i = base + 3 * k
            y = 0.2126 * lut[raw[i]] + 0.7152 * lut[raw[i + 1]] + 0.0722 * lut[raw[i + 2]]
            e = extreme[k]
            if e is None:
                extreme[k] = y
                continue
            d = direction[k]
            if (d > 0 and y > e) or (d < 0 and y < e):
                extreme[k] = y  # still travelling the same way
                continue
            # A change against the last extreme (or, at first, from where the cell began) of at least
            # 0.1 with its darker end below 0.8 is a transition.
            if abs(y - e) >= 0.1 and min(y, e) < 0.8:
                transitions[k].append(t)
                direction[k] = 1 if y > e else -1
                extreme[k] = y
        # Flashes in the last second, per cell; the count that at least a quarter of the cells reach.
        counts = []
        for k in range(cells):
            tr = transitions[k]
            while tr and tr[0] < t - 1.0:
                tr.pop(0)
            counts.append(len(tr) // 2)
        counts.sort(reverse=True)
        shared = counts[cells // 4 - 1]
        if shared > worst:
            worst, worst_at = shared, t
        if shared > 3:
            failing += 1
    print(f"{nframes} frames at {fps:.0f} per second ({nframes / fps:.0f} s): at most {worst} flashes in one second "
          f"over a quarter of the screen (at {worst_at:.1f} s); frames over the threshold of 3: {failing}")
    return 0 if worst <= 3 else 1


# ---------------------------------------------------------------------------------------------
# tts: the speech engines Debian offers, on the phrases

def f0_track(path):
    r = subprocess.run(["aubiopitch", "-i", path, "-p", "yinfft", "-u", "Hz", "-l", "0.6"], capture_output=True, text=True)
    f0 = []
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and 60 < float(parts[1]) < 500:
            f0.append(float(parts[1]))
    return f0


def cmd_tts(args):
    tmp = os.path.join(args.work, "tts")
    os.makedirs(tmp, exist_ok=True)
    text = args.text
    engines = {
        "espeak-ng en+f3": ["espeak-ng", "-v", "en+f3", "-s", "130", "-w", "{out}", text],
        "espeak-ng en-us": ["espeak-ng", "-v", "en-us", "-s", "130", "-w", "{out}", text],
        "flite kal16": ["flite", "-voice", "kal16", "-t", text, "-o", "{out}"],
        "flite awb": ["flite", "-voice", "awb", "-t", text, "-o", "{out}"],
        "flite rms": ["flite", "-voice", "rms", "-t", text, "-o", "{out}"],
        "flite slt": ["flite", "-voice", "slt", "-t", text, "-o", "{out}"],
        "festival kal_diphone": ["text2wave", "-eval", "(voice_kal_diphone)", "-o", "{out}"],
        "festival ked_diphone": ["text2wave", "-eval", "(voice_ked_diphone)", "-o", "{out}"],
        "festival cmu_us_slt_arctic_hts": ["text2wave", "-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", "{out}"],
    }
    print(f"\"{text}\": rate of the voice, energy above 4 kHz, F0 median and range, F0 frame-to-frame steadiness")
    for name, cmd in engines.items():
        out = os.path.join(tmp, re.sub(r"\W+", "_", name) + ".wav")
        cmd = [a.replace("{out}", out) for a in cmd]
        try:
            subprocess.run(cmd, input=text if cmd[0] == "text2wave" else None, text=True, check=True,
                           capture_output=True)
        except (OSError, subprocess.CalledProcessError):
            print(f"  {name:<32} not installed")
            continue
        with wave.open(out) as w:
            rate, dur = w.getframerate(), w.getnframes() / w.getframerate()
        total = sox_stat(out, [])
        high = sox_stat(out, ["sinc", "4000"]) if rate > 8000 else -200.0
        f0 = f0_track(out)
        if len(f0) > 4:
            f0s = sorted(f0)
            median = f0s[len(f0s) // 2]
            rng = 12 * math.log2(f0s[int(len(f0s) * 0.95)] / f0s[int(len(f0s) * 0.05)])
            # Share of frames whose pitch stays exactly where it was: flat, stepped contours are machine-like.
            flat = sum(1 for a, b in zip(f0, f0[1:]) if abs(12 * math.log2(b / a)) < 0.05) / (len(f0) - 1)
        else:
            median, rng, flat = 0, 0, 0
        print(f"  {name:<32} {rate:>5} Hz, {dur:.2f} s, above 4 kHz {high - total:6.1f} dB, F0 {median:5.0f} Hz, "
              f"range {rng:4.1f} semitones, frames at a standstill {flat * 100:3.0f} %")
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", choices=["silence", "layers", "voices", "timing", "flash", "tts"])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "app", "skyloop"))
    p.add_argument("--content", default=None)
    p.add_argument("--scene", default="FirstCompo")
    p.add_argument("--seconds", type=float, default=700)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--floor", type=float, default=-50.0)
    p.add_argument("--every", type=int, default=2, help="flash: record every K-th frame")
    p.add_argument("--frames", default=None, help="flash: judge these recorded frames instead of recording")
    p.add_argument("--input", default=None, help="flash: an input script for the recorded session")
    p.add_argument("--text", default="the city never sleeps", help="tts: the phrase")
    p.add_argument("--keep", default=None, help="keep the renders in this folder")
    args = p.parse_args()
    args.work = args.keep or tempfile.mkdtemp(prefix="skyloop-measure-")
    try:
        return {"silence": cmd_silence, "layers": cmd_layers, "voices": cmd_voices, "timing": cmd_timing,
                "flash": cmd_flash, "tts": cmd_tts}[args.what](args)
    finally:
        if not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
