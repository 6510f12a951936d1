#!/usr/bin/env python3
"""Measures the compositions as a listener (and a viewer) would, from real headless renders.

Uses only the standard library plus sox, ffmpeg (its ebur128 meter for loudness and true peak) and
(for `voices`) aubio's command-line tools, which scripts/install-deps.sh installs. Every run is
headless on the fixed step, so the figures repeat.

  scripts/measure-music.py silence  [--scene FirstCompo] [--seconds 700]   quiet stretches of an autoplay session
  scripts/measure-music.py layers   [--scene FirstCompo]                   each layer alone and its share of the mix
  scripts/measure-music.py spectrum [--scene FirstCompo]                   the full mix's spectrum in three variation sets
  scripts/measure-music.py voices                                          phrase lengths, word onsets, speech band
  scripts/measure-music.py timing   [--scene FirstCompo] [--seconds 700]   where the voices of a session start, overlaps
  scripts/measure-music.py master   [--scene FirstCompo] [--seconds 1500]  loudness, true peak, phrase lift, transitions, spectrum
  scripts/measure-music.py transition [--scene FirstCompo]                 one transition reached by taps: intro, steps, clicks
  scripts/measure-music.py bars                                            bars 5-8 of every eight-bar variation against bars 1-4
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


def spectrum_figures(path, t0, dur):
    """(centroid over third-octave bands in Hz, % of the power under 500 Hz, dB the 2-4 kHz band
    lies under the total) of a stretch."""
    powers = band_powers(path, t0, dur)
    total = sum(powers)
    centres = [math.sqrt(lo * hi) for lo, hi in BANDS]
    centroid = sum(c * p for c, p in zip(centres, powers)) / total
    low = sum(p for (lo, hi), p in zip(BANDS, powers) if hi <= 562)
    presence = sox_stat(path, ["sinc", "2000-4000"], t0, dur) - sox_stat(path, [], t0, dur)
    return centroid, 100 * low / total, -presence


def cmd_spectrum(args):
    """The full mix's spectrum in three variation sets (as `layers` renders them), each one whole loop
    of the music: centroid, power under 500 Hz and how far the 2-4 kHz band lies under the total."""
    c = composition(args, args.scene)
    status = 0
    for k in range(1, 4):
        states = full_states(c, k)
        full, t0, dur = render_states(args, c, states, f"full{k}")
        centroid, low, under = spectrum_figures(full, t0, dur)
        print(f"{c['scene']} full mix, variations {states}: spectral centroid {centroid:.0f} Hz, {low:.0f} % of the "
              f"power under 500 Hz, 2-4 kHz band {under:.1f} dB under the total")
        status |= 0 if under <= 15 and centroid >= 500 else 1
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
    phrases, lengths, bars = heard_phrases(args, trace)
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
# bars: does the second half of every eight-bar variation differ from its first?

SEMITONE = {"A": 9, "B": 11, "C": 0, "D": 2, "E": 4, "F": 5, "G": 7}


def parse_key(text):
    if text.isdigit():
        return int(text)
    key = SEMITONE[text[0].upper()]
    i = 1
    if i < len(text) and text[i] in "#b":
        key += 1 if text[i] == "#" else -1
        i += 1
    return (int(text[i:]) + 1) * 12 + key


def pattern_notes(sound):
    """(beat, key, beats, velocity) of a notes sound, read as the engine reads its tracks and notes."""
    notes = []
    for t in sound.get("tracks", []):
        step, vel, gate = t.get("step", 0.25), t.get("velocity", 100), t.get("gate", 0.9)
        hit = parse_key(str(t["key"])) if "key" in t else None
        tokens = t["seq"].replace("|", " ").split()
        for r in range(t.get("repeat", 1)):
            beat = t.get("start", 0) + r * len(tokens) * step
            last = []
            for tok in tokens:
                if tok == ".":
                    last = []
                elif tok in ("_", "-"):
                    for n in last:
                        n[2] += step
                else:
                    v = vel
                    if tok.endswith("!"):
                        v, tok = v + 20, tok[:-1]
                    elif tok.endswith("?"):
                        v, tok = v // 2, tok[:-1]
                    last = []
                    for part in tok.split("+"):
                        if part in ("x", "X", "o"):
                            k, pv = hit, v + 20 if part == "X" else v // 2 if part == "o" else v
                        else:
                            k, pv = parse_key(part), v
                        n = [beat, k, step * gate, min(127, pv)]
                        notes.append(n)
                        last.append(n)
                beat += step
    for n in sound.get("notes", []):
        k = parse_key(str(n[1])) if isinstance(n[1], str) else n[1]
        notes.append([n[0], k, n[2], n[3] if len(n) > 3 else 100])
    return notes


def bar_vector(notes, bar, beats_per_bar, slots=12):
    """A bar as a piano roll: for each key and each twelfth of a beat, the velocity of a note that
    starts there, and a third of it while the note is held."""
    v = [0.0] * (128 * beats_per_bar * slots)
    b0, b1 = bar * beats_per_bar, (bar + 1) * beats_per_bar
    for beat, key, length, vel in notes:
        s0, s1 = max(beat, b0), min(beat + length, b1)
        if s1 <= s0:
            continue
        first = int(round((s0 - b0) * slots))
        last = int(round((s1 - b0) * slots))
        for s in range(first, min(last, beats_per_bar * slots)):
            v[key * beats_per_bar * slots + s] += vel if (s == first and beat >= b0) else vel / 3
    return v


def pearson(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    sa = math.sqrt(sum((x - ma) ** 2 for x in a))
    sb = math.sqrt(sum((y - mb) ** 2 for y in b))
    if sa == 0 or sb == 0:
        return 1.0 if sa == sb else 0.0
    return sab / (sa * sb)


def cmd_bars(args):
    """For every variation of every layer that spans eight bars or more: the correlation of each bar
    of bars 5-8 with the bar four before it (the notes' piano rolls on a twelfth-of-a-beat grid, so
    that straight and swung rhythms both fall on it). Above 0.9 the second half repeats the first."""
    root = args.content or os.path.join(ROOT, "content")
    status = 0
    for scene in ("FirstCompo", "SecondCompo"):
        bank = composition(args, scene)["bank"]
        music = next(iter(bank["music"].values()))
        bpb = music.get("beatsPerBar", 4)
        for layer in music["layers"]:
            for name in layer.get("variations", {}).values():
                sound = bank["sounds"][name]
                if sound.get("type") != "notes":
                    continue
                notes = pattern_notes(sound)
                length = sound.get("lengthBeats", math.ceil(max(n[0] + n[2] for n in notes) - 1e-9))
                if length < 8 * bpb:
                    print(f"{scene} {name}: {length / bpb:.0f} bars")
                    continue
                rs = [pearson(bar_vector(notes, k, bpb), bar_vector(notes, k + 4, bpb)) for k in range(4)]
                worst = max(rs)
                flag = "REPEATS" if worst > 0.9 else "ok"
                if worst > 0.9:
                    status = 1
                print(f"{scene} {name:<22} bars 5-8 against 1-4: r = " + " ".join(f"{r:.2f}" for r in rs)
                      + f"  max {worst:.2f} {flag}")
    return status


# ---------------------------------------------------------------------------------------------
# master: loudness (EBU R128), true peak, the voices' lift and the transitions of a long session

def r128_series(path):
    """(time, momentary, short-term) loudness every 100 ms of a file, through ffmpeg's ebur128 meter;
    each value is that of the window ending at the time given."""
    r = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-loglevel", "error", "-i", path, "-af",
                        "asetnsamples=n=4800:p=0,ebur128=metadata=1,ametadata=print:file=-", "-f", "null", "-"],
                       capture_output=True, text=True, check=True)
    series, t, m = [], None, None
    for line in r.stdout.splitlines():
        if line.startswith("frame:"):
            t = float(line.rsplit("pts_time:", 1)[1]) + 0.1
        elif line.startswith("lavfi.r128.M="):
            m = float(line.split("=", 1)[1])
        elif line.startswith("lavfi.r128.S="):
            series.append((t, m, float(line.split("=", 1)[1])))
    return series


def r128_summary(path, t0=None, dur=None):
    """Integrated loudness (LUFS) and true peak (dBTP) of a file or of a stretch of it."""
    cmd = ["ffmpeg", "-nostats", "-hide_banner"]
    if t0 is not None:
        cmd += ["-ss", f"{t0:.3f}", "-t", f"{dur:.3f}"]
    cmd += ["-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"]
    r = subprocess.run(cmd, capture_output=True, text=True, check=True)
    summary = r.stderr[r.stderr.rfind("Summary:"):]
    i = float(re.search(r"I:\s+(-?[\d.]+|-inf) LUFS", summary).group(1))
    tp = re.search(r"Peak:\s+(-?[\d.]+|-inf) dBFS", summary)
    return i, (float(tp.group(1)) if tp and tp.group(1) != "-inf" else -200.0)


def voice_lengths(root):
    """Length in seconds of each voice event's phrase (every take of a combination is as long)."""
    lengths = {}
    for bankfile in os.listdir(os.path.join(root, "banks")):
        bank = read_json(os.path.join(root, "banks", bankfile))
        for name, ev in bank.get("events", {}).items():
            for a in ev:
                targets = a.get("targets", []) if a.get("action") == "playOneOf" else \
                    [a.get("target")] if a.get("action") == "play" else []
                for target in targets:
                    snd = bank.get("sounds", {}).get(target)
                    if snd and snd.get("type") == "sample" and "voice" in snd["file"]:
                        with wave.open(os.path.join(root, "sounds", snd["file"])) as w:
                            lengths[name] = max(lengths.get(name, 0.0), w.getnframes() / w.getframerate())
    return lengths


def heard_phrases(args, trace):
    """(start, end, event, posted) of every phrase heard in a session, from its audio trace. A post in
    frame k reaches the mixer with the block of frame k + 1, so a phrase that waits for the bar starts
    at the first bar heard from then on; its end is the end callback the engine reports."""
    lengths = voice_lengths(args.content or os.path.join(ROOT, "content"))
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
    return phrases, lengths, bars


def session_marks(trace):
    """The transitions of a session: (launch, standstill, opened) times, the last the first tap the
    receiving scene takes."""
    marks = []
    for t in trace:
        if t.get("op") != "post":
            continue
        ev = str(t.get("event", ""))
        if ev.endswith("Transition_Start"):
            marks.append([t["t"], None, None])
        elif ev.endswith("Transition_End") and marks and marks[-1][1] is None:
            marks[-1][1] = t["t"]
        elif "Unmute" in ev and marks and marks[-1][1] is not None and marks[-1][2] is None:
            marks[-1][2] = t["t"]
    return [tuple(m) for m in marks if m[2] is not None]


def step_figures(path, t0, t1):
    """Largest sample-to-sample step and largest second difference (full scale 1) of a stretch, and
    the largest rise in dB from a 5 ms window below -40 dBFS to the next one."""
    data, rate, ch = read_wav(path, max(0.0, t0), t1)
    step = curve = 0
    for c in range(ch):
        x = data[c::ch]
        for n in range(2, len(x)):
            d = abs(x[n] - x[n - 1])
            if d > step:
                step = d
            e = abs(x[n] - 2 * x[n - 1] + x[n - 2])
            if e > curve:
                curve = e
    w = int(0.005 * rate) * ch
    levels = [db(sum(v * v for v in data[i:i + w]) / w / 32768.0 ** 2) for i in range(0, len(data) - w + 1, w)]
    rise = max((levels[k] - levels[k - 1] for k in range(1, len(levels)) if levels[k - 1] < -40), default=0.0)
    return step / 32768.0, curve / 32768.0, rise


def clicks(path, t0, t1, over_db=10.0):
    """Clicks in a stretch: events of 2 ms windows whose high-band energy (the second difference of
    the signal) stands more than `over_db` over the median of the 20 windows around it. While the music
    slows down its high band falls, so that a click of the speed change stands out of it."""
    data, rate, ch = read_wav(path, max(0.0, t0), t1)
    w = int(0.002 * rate)
    x = [sum(data[i * ch + c] for c in range(ch)) for i in range(len(data) // ch)]
    e = [sum((x[n] - 2 * x[n - 1] + x[n - 2]) ** 2 for n in range(max(2, k), k + w)) / w for k in range(0, len(x) - w, w)]
    found, last = [], None
    for k in range(10, len(e) - 10):
        around = sorted(e[k - 10:k] + e[k + 1:k + 11])
        if db(e[k]) > db(around[10]) + over_db and db(e[k] / 4 / 32768.0 ** 2) > -70:
            # Windows that stand out within 10 ms of the last one are the same event: a hit slowed
            # down by the tape-stop spans many 2 ms windows, where the same hit at speed spans one
            # or two, and each would otherwise count as a click of its own.
            t = t0 + k * w / rate
            if last is None or t - last > 0.010:
                found.append(t)
            last = t
    return found


def cmd_master(args):
    """An autoplay session long enough for two transitions (FirstCompo -> SecondCompo -> FirstCompo at
    the default 1,500 s): each piece's integrated loudness and true peak between its first tap and its
    transition, the short-term (3 s) loudness lift of each phrase over the music around it, the
    steps, clicks and hits of each transition against the music's own, and the level of the
    receiving piece's intro (from the standstill to its first tap) under the piece."""
    out = args.session or run_game(args, args.scene, args.seconds, os.path.join(args.work, "master"), extra=["--autoplay"])
    wav = os.path.join(out, "audio.wav")
    trace = read_lines(os.path.join(out, "trace.jsonl"))
    marks = session_marks(trace)
    phrases, lengths, _ = heard_phrases(args, trace)
    series = r128_series(wav)
    status = 0
    # The pieces: from the first tap (or the opening after a transition) to the next launch.
    scenes = [args.scene, "SecondCompo" if args.scene == "FirstCompo" else "FirstCompo"]
    pieces, start = [], first_tap_time(trace)
    for k, (launch, still, opened) in enumerate(marks + [(args.seconds, None, None)]):
        pieces.append((scenes[k % 2], start, launch))
        start = opened
        if start is None:
            break
    levels = {}
    print(f"{args.scene}, autoplay, {args.seconds:.0f} s; transitions at " + ", ".join(f"{m[0]:.1f} s" for m in marks))
    for scene, t0, t1 in pieces:
        if t1 - t0 < 30:
            continue
        i, tp = r128_summary(wav, t0, t1 - t0)
        levels.setdefault(scene, i)
        ok = abs(i + 16) <= 1 and tp <= -1
        status |= 0 if ok else 1
        print(f"  {scene:<12} {t0:7.1f} .. {t1:7.1f} s: integrated {i:6.1f} LUFS, true peak {tp:5.1f} dBTP"
              f"{'' if ok else '  OUTSIDE -16 +/- 1 LUFS, -1 dBTP'}")
    i, tp = r128_summary(wav)
    print(f"  whole session: integrated {i:.1f} LUFS, true peak {tp:.1f} dBTP")
    # The spectrum of each piece over two minutes from its middle.
    for scene, t0, t1 in pieces:
        if t1 - t0 < 150:
            continue
        mid = (t0 + t1) / 2 - 60
        powers = band_powers(wav, mid, 120)
        total = sum(powers)
        centres = [math.sqrt(lo * hi) for lo, hi in BANDS]
        centroid = sum(c * p for c, p in zip(centres, powers)) / total
        low = sum(p for (lo, hi), p in zip(BANDS, powers) if hi <= 562)
        presence = sox_stat(wav, ["sinc", "2000-4000"], mid, 120) - sox_stat(wav, [], mid, 120)
        print(f"  {scene:<12} {mid:7.1f} .. {mid + 120:7.1f} s: spectral centroid {centroid:.0f} Hz (third-octave "
              f"bands), {100 * low / total:.0f} % of the power under 500 Hz, 2-4 kHz band {-presence:.1f} dB under the total")
    status |= 0 if tp <= -1 else 1

    # Phrases: the loudest short-term value while the phrase sounds, against the median of the
    # short-term values within 10 s before and after it whose 3 s window holds no phrase.
    def st_at(t):
        k = min(len(series) - 1, max(0, int(round(t * 10)) - 1))
        return series[k][2]

    def free(t):
        return all(e <= t - 3 or s >= t for s, e, _, _ in phrases)

    def piece_of(t):
        return next(((a, b) for _, a, b in pieces if a <= t <= b), (0.0, args.seconds))

    lifts, cut = [], 0
    for s, e, ev, _ in phrases:
        during = max(st_at(s + 0.1 * k) for k in range(int((e - s + 1.0) * 10) + 1))
        # The music around it is that of its own piece: from its opening (3 s on, when the 3 s window
        # holds the piece alone) to its launch, not the transitions' slow-down and lead-in.
        p0, p1 = piece_of(s)
        around = sorted(st_at(t) for t in (s - 10 + 0.1 * k for k in range(int((e - s + 20) * 10)))
                        if (t <= s or t >= e + 3) and free(t) and p0 + 3 <= t <= p1)
        if abs(e - s - lengths[ev]) > 1e-3:
            cut += 1
        if not around:
            continue
        lifts.append((during - around[len(around) // 2], s, ev))
    for scene in scenes:
        mine = sorted(l for l, _, ev in lifts if ev[:3] == scene_prefix(args, scene))
        if mine:
            worst = max(lifts, key=lambda x: x[0] if x[2][:3] == scene_prefix(args, scene) else -1e9)
            print(f"  {scene} phrases: {len(mine)}, lift of short-term loudness median {mine[len(mine) // 2]:+.1f} LU, "
                  f"largest {mine[-1]:+.1f} LU ({worst[2]} at {worst[1]:.1f} s)")
            status |= 0 if mine[-1] <= 3 else 1
    print(f"  phrases cut short: {cut} of {len(phrases)}")
    status |= 0 if cut == 0 else 1

    for k, (launch, still, opened) in enumerate(marks):
        receiving = scenes[(k + 1) % 2]
        ref_step, ref_curve, ref_rise = step_figures(wav, launch - 61, launch - 1)
        step, curve, rise = step_figures(wav, launch - 0.5, opened)
        intro = sorted(m for t, m, _ in series if still + 1 <= t <= opened)
        median = intro[len(intro) // 2] if intro else -200.0
        under = levels.get(receiving, -16.0) - median
        ticks = clicks(wav, launch - 0.1, still + 0.5)
        own_ticks = clicks(wav, launch - 21, launch - 1)
        ok = (step <= ref_step and curve <= ref_curve and rise <= max(20.0, ref_rise) and under <= 6
              and len(ticks) / (still + 0.6 - launch) <= len(own_ticks) / 20)
        status |= 0 if ok else 1
        print(f"  transition at {launch:.1f} s (standstill {still:.1f} s, {receiving} open {opened:.1f} s):\n"
              f"    largest sample step {step:.3f} (music before it {ref_step:.3f}), largest second difference "
              f"{curve:.3f} ({ref_curve:.3f}), largest rise out of a 5 ms window under -40 dBFS {rise:.1f} dB "
              f"({ref_rise:.1f} dB)\n"
              f"    transients during the slow-down (events of 2 ms windows 10 dB over the high band around them): "
              f"{len(ticks) / (still + 0.6 - launch):.1f} a second (the music before it: {len(own_ticks) / 20:.1f})\n"
              f"    intro: median momentary loudness {median:.1f} LUFS, {under:.1f} LU under {receiving}"
              f"{'' if ok else '  FAILS'}")
    return status


def cmd_transition(args):
    """A short session through one transition: the instruments tapped to the transition combination
    as fast as the scene allows, the transition instrument tapped, and after the receiving scene opens
    (its glitch-appear event) its instruments tapped into their first full mix. The intro (the momentary
    loudness from a second after the standstill to the opening) against the receiving piece's
    integrated loudness over a loop of that mix, and the launch's steps, clicks and hits against the
    music before it. With --keep, a spectrogram of the transition (transition.png) stays there too."""
    c = composition(args, args.scene)
    states = [0] * len(c["instruments"])
    for pair in c["sm"]["combiForTransition"]["instruAndStateNeeded"]:
        states[int(pair["instru"][5:]) - 1] = pair.get("stateNeeded", 1)
    lines, unlocked = taps_to(c, states)
    launch_tap = unlocked + 1.0
    lines.append((launch_tap, "tap TransitionInstrument"))
    if args.write_input:
        with open(args.write_input, "w") as f:
            for t, line in lines:
                f.write(f"{t:.3f} {line}\n")
    receiving = "SecondCompo" if args.scene == "FirstCompo" else "FirstCompo"
    r = composition(args, receiving)
    first = run_game(args, args.scene, launch_tap + 40, os.path.join(args.work, "transition_probe"), lines, record=False)
    trace = read_lines(os.path.join(first, "trace.jsonl"))
    appear = r["sm"].get("glitchAppearEvent")
    launch = next(t["t"] for t in trace if t.get("op") == "post" and str(t.get("event", "")).endswith("Transition_Start"))
    still = next(t["t"] for t in trace if t.get("op") == "post" and str(t.get("event", "")).endswith("Transition_End"))
    opened = next(t["t"] for t in trace if t.get("op") == "post" and t.get("event") == appear and t["t"] > still)
    more, last = taps_to(r, full_states(r, 1), start=opened + 1.0)
    t0 = last + 2 * r["bar"]
    out = run_game(args, args.scene, t0 + r["loop"] + 0.5, os.path.join(args.work, "transition"), lines + more)
    wav = os.path.join(out, "audio.wav")
    series = r128_series(wav)
    piece, tp = r128_summary(wav, t0, r["loop"])
    intro = sorted(m for t, m, _ in series if still + 1 <= t <= opened)
    median = intro[len(intro) // 2] if intro else -200.0
    quietest = intro[0] if intro else -200.0
    ref_step, ref_curve, ref_rise = step_figures(wav, launch - 4, launch - 0.1)
    step, curve, rise = step_figures(wav, launch - 0.1, opened + 2)
    ticks = clicks(wav, launch - 0.1, still + 0.5)
    own = clicks(wav, launch - 4.1, launch - 0.1)
    under = piece - median
    print(f"{args.scene} -> {receiving}: launch {launch:.2f} s, standstill {still:.2f} s, open {opened:.2f} s")
    print(f"  {receiving} with its instruments on ({t0:.1f} s, one loop): integrated {piece:.1f} LUFS, true peak {tp:.1f} dBTP")
    print(f"  intro (standstill + 1 s to the opening): median momentary {median:.1f} LUFS, {under:.1f} LU under the "
          f"piece; quietest momentary {quietest:.1f} LUFS")
    print(f"  largest sample step {step:.3f} (music before it {ref_step:.3f}), second difference {curve:.3f} "
          f"({ref_curve:.3f}), largest rise out of a 5 ms window under -40 dBFS {rise:.1f} dB ({ref_rise:.1f} dB)")
    print(f"  transients during the slow-down: {len(ticks) / (still + 0.6 - launch):.1f} a second (music before it "
          f"{len(own) / 4:.1f})")
    if args.keep:
        subprocess.run(["sox", wav, "-n", "trim", f"{max(0.0, launch - 3):.2f}", f"{opened + 6 - max(0.0, launch - 3):.2f}",
                        "remix", "1,2", "spectrogram", "-x", "1600", "-y", "513", "-z", "90",
                        "-t", f"{args.scene} -> {receiving} from {max(0.0, launch - 3):.1f} s",
                        "-o", os.path.join(args.keep, "transition.png")], check=True)
    return 0 if under <= 6 else 1


def scene_prefix(args, scene):
    return {"FirstCompo": "FC_", "SecondCompo": "SC_"}.get(scene, scene[:3])


# ---------------------------------------------------------------------------------------------
# flash: the general flash threshold over recorded frames

def srgb_to_linear(v):
    v /= 255.0
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def cmd_flash(args):
    """Counts flashes as the web accessibility guidelines define them: a flash is a pair of opposing
    changes in relative luminance of 10 % or more of the brighter value, where the darker is below
    0.80; the picture fails when more than three flashes fall in one second over a quarter of the
    screen, or (the stricter reading, for a viewer close to the screen) over a quarter of any
    window of a third of the screen by a third. Each cell of a grid over the frame (--grid, 24 x 52 by
    default) counts its own transitions; at every frame the one-second window behind it is judged by the largest count
    that a quarter of the cells share, over the screen and over each third-by-third window (placed
    every sixth of the screen across and down)."""
    out = os.path.join(args.work, "flash")
    if not args.frames:
        shutil.rmtree(out, ignore_errors=True)
        run_game(args, args.scene, args.seconds, out, extra=([] if args.manual else ["--autoplay"])
                 + ["--frame-every", str(args.every)] + (["--input", args.input] if args.input else []), draw=True)
        frames_dir = os.path.join(out, "frames")
    else:
        frames_dir = args.frames
    gw, gh = (int(v) for v in args.grid.split("x"))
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
    ww, wh = gw // 3, gh // 3
    windows = [(round(i * gw / 6), round(j * gh / 6)) for i in range(5) for j in range(5)]
    windows = [(min(x, gw - ww), min(y, gh - wh)) for x, y in windows]
    worst_local, worst_local_at, worst_window, failing_local = 0, 0.0, (0, 0), 0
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
        frame_local = 0
        for wx, wy in windows:
            part = sorted((counts[y * gw + x] for y in range(wy, wy + wh) for x in range(wx, wx + ww)), reverse=True)
            local = part[len(part) // 4 - 1]
            frame_local = max(frame_local, local)
            if local > worst_local:
                worst_local, worst_local_at, worst_window = local, t, (wx, wy)
        if frame_local > 3:
            failing_local += 1
        counts.sort(reverse=True)
        shared = counts[cells // 4 - 1]
        if shared > worst:
            worst, worst_at = shared, t
        if shared > 3:
            failing += 1
    print(f"{nframes} frames at {fps:.0f} per second ({nframes / fps:.0f} s): at most {worst} flashes in one second "
          f"over a quarter of the screen (at {worst_at:.1f} s); frames over the threshold of 3: {failing}")
    print(f"  over a quarter of a third-by-third window: at most {worst_local} flashes in one second (at "
          f"{worst_local_at:.1f} s, window from {worst_window[0] / gw:.2f}, {worst_window[1] / gh:.2f} of the screen); "
          f"frames over the threshold of 3: {failing_local}")
    return 0 if worst <= 3 and worst_local <= 3 else 1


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
    p.add_argument("what", choices=["silence", "layers", "spectrum", "voices", "timing", "master", "bars", "flash",
                                           "transition", "tts"])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "app", "skyloop"))
    p.add_argument("--content", default=None)
    p.add_argument("--scene", default="FirstCompo")
    p.add_argument("--seconds", type=float, default=700)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--floor", type=float, default=-50.0)
    p.add_argument("--every", type=int, default=2, help="flash: record every K-th frame")
    p.add_argument("--frames", default=None, help="flash: judge these recorded frames instead of recording")
    p.add_argument("--input", default=None, help="flash: an input script for the recorded session")
    p.add_argument("--manual", action="store_true", help="flash: no autoplay, only the input script plays")
    p.add_argument("--grid", default="24x52", help="flash: cells across x down that each frame is averaged into")
    p.add_argument("--write-input", default=None,
                   help="transition: write the session's input script (the taps to the transition) to this file")
    p.add_argument("--text", default="the city never sleeps", help="tts: the phrase")
    p.add_argument("--keep", default=None, help="keep the renders in this folder")
    p.add_argument("--session", default=None, help="master: judge this kept session folder instead of rendering")
    args = p.parse_args()
    args.work = args.keep or tempfile.mkdtemp(prefix="skyloop-measure-")
    try:
        return {"silence": cmd_silence, "layers": cmd_layers, "voices": cmd_voices, "timing": cmd_timing, "master": cmd_master, "bars": cmd_bars,
                "spectrum": cmd_spectrum, "transition": cmd_transition,
                "flash": cmd_flash, "tts": cmd_tts}[args.what](args)
    finally:
        if not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
