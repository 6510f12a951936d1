#!/usr/bin/env bash
# Speaks the vocal phrases listed in content/voices/voices.tsv and writes them as
# content/sounds/<composition>/<file>.wav: mono, 48 kHz, 16-bit.
#
# The voice is festival's HTS voice cmu_us_slt_arctic_hts (Debian: festival, festvox-us-slt-hts), the
# most natural of the speech engines Debian 12 offers (docs/music.md compares them). Each phrase is
# set into its composition's music:
#   - key: its median pitch (aubiopitch) is moved to the nearest note of the tonic chord of the key
#     the bank declares, so that the voice sings along the harmony instead of beside it;
#   - tempo: the words are stretched or squeezed (pitch kept) to end on a beat, leaving the last beat
#     of the phrase to the tempo-synchronised echo and the small room;
#   - length: the file is cut to exactly its number of bars, its words at its first sample, the last
#     0.4 s faded out: the bank starts it on a bar line (its play action waits for the bar), so it
#     ends on one too;
#   - level: every phrase is brought to the same loudness (EBU R128 integrated, through ffmpeg's
#     loudnorm measure), so that the takes of one combination are interchangeable and the bank's
#     `volume` alone sets where they sit in the mix.
# Run it by hand (or `cmake --build build --target voices`) and commit what it writes: no build runs
# it, and speaking the list again need not give the same bytes.
# Usage: scripts/make-voices.sh [CONTENT_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
content="${1:-$here/content}"
list="$content/voices/voices.tsv"
rate=48000
loudness=-20  # LUFS of every phrase file
for tool in text2wave sox python3 aubiopitch ffmpeg; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make-voices: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Tempo, beats per bar and the pitch classes of the tonic chord of a composition's bank.
music_of() {
  python3 - "$content/banks/$1.json" <<'PY'
import json, sys
bank = json.load(open(sys.argv[1]))
music = next(iter(bank["music"].values()))
names = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
key = bank.get("key", {"tonic": "C", "scale": "major"})
t = key["tonic"]
tonic = (names[t[0]] + t[1:].count("#") - t[1:].count("b")) % 12
third = 3 if "minor" in key.get("scale", "major") else 4
print(music.get("tempo", 120), music.get("beatsPerBar", 4), f"{tonic},{(tonic + third) % 12},{(tonic + 7) % 12}")
PY
}

# Median pitch of a file in Hz (0 when none is found).
median_f0() {
  aubiopitch -i "$1" -p yinfft -u Hz -l 0.6 </dev/null | awk '$2 > 70 && $2 < 450 { print $2 }' | sort -n |
    awk '{ a[NR] = $1 } END { print (NR ? a[int((NR + 1) / 2)] : 0) }'
}

# Integrated loudness of a file (LUFS).
lufs_of() {
  ffmpeg -nostdin -nostats -hide_banner -i "$1" -af ebur128 -f null - 2>&1 | awk '/Integrated loudness:/ { f = 1 } f && /I:/ { print $2; exit }'
}

while IFS=$'\t' read -r compo file bars speed echo_beats text; do
  [[ -z "$compo" || "$compo" == \#* ]] && continue
  read -r tempo beats_per_bar chord < <(music_of "$compo")
  out="$content/sounds/$compo/$file.wav"
  mkdir -p "$(dirname "$out")"
  printf '%s\n' "$text" | text2wave -eval "(voice_cmu_us_slt_arctic_hts)" \
    -eval "(set! hts_engine_params (append hts_engine_params '((\"-r\" $speed))))" -o "$tmp/raw.wav" >/dev/null
  # The words alone: the silence before and after them trimmed.
  sox -V1 "$tmp/raw.wav" -b 16 -c 1 "$tmp/words.wav" rate "$rate" silence 1 0.002 -42d reverse silence 1 0.01 -54d reverse
  f0="$(median_f0 "$tmp/words.wav")"
  words="$(soxi -D "$tmp/words.wav")"
  # Pitch shift (cents) to the nearest tonic-chord note; time factor so that the words end on a beat,
  # at least a beat before the end; exact length in samples; echo delay in milliseconds.
  read -r cents stretch frames echo_ms < <(python3 -c "
import math
f0, words, t, b, n, e = $f0, $words, $tempo, $beats_per_bar, $bars, $echo_beats
chord = [$chord]
cents = 0
if f0 > 0:
    m = 69 + 12 * math.log2(f0 / 440)
    target = min((k for k in range(40, 80) if k % 12 in chord), key=lambda k: abs(k - m))
    cents = round((target - m) * 100)
beat = 60 / t
beats = max(1, min(n * b - 1, round(words / beat)))
print(cents, round(words / (beats * beat), 4), round(n * b * beat * $rate), round(e * beat * 1000, 1))")
  # Words at the first sample (fading the last 60 ms so that the cut does not click), warm the tone a
  # little, add the echo and a room, then pad and cut to the exact length and fade the tail.
  # (-V1: the cut ends the chain before the padding is used up, which sox would warn about.)
  sox -V1 -D "$tmp/words.wav" -b 16 -c 1 "$tmp/voice.wav" \
    gain -n -6 pitch "$cents" tempo -s "$stretch" rate "$rate" fade q 0.002 0 0.06 \
    highpass 110 equalizer 3000 1.2q 2 compand 0.01,0.2 -60,-60,-30,-18,0,-8 -4 \
    pad 0 8 echo 0.8 0.8 "$echo_ms" 0.28 "$(python3 -c "print(2 * $echo_ms)")" 0.12 reverb 25 60 45 \
    trim 0 "${frames}s" reverse fade t 0.4 reverse gain -n -1
  level="$(lufs_of "$tmp/voice.wav")"
  sox -V1 "$tmp/voice.wav" "$tmp/level.wav" gain "$(python3 -c "print(round($loudness - ($level), 2))")"
  if ! cmp -s "$tmp/level.wav" "$out"; then
    cp "$tmp/level.wav" "$out"
    echo "make-voices: wrote $out ($bars bar(s) at $tempo bpm, ${cents} cents from $f0 Hz, words x$stretch)"
  fi
done < "$list"
