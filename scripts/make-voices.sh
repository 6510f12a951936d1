#!/usr/bin/env bash
# Speaks the vocal phrases listed in content/voices/voices.tsv and writes them as
# content/sounds/<composition>/<file>.wav: mono, 48 kHz, 16-bit.
#
# The voice is festival's HTS voice cmu_us_slt_arctic_hts (Debian: festival, festvox-us-slt-hts), the
# most natural of the speech engines Debian 12 offers (docs/music.md compares them). Each phrase is
# trimmed so that its words start at its first sample, given a tempo-synchronised echo and a small
# room, and cut to exactly its number of bars at the tempo of its composition's music, with the last
# 0.4 s faded out: the bank starts it on a bar line (its play action waits for the bar), so it ends
# on one too. Run it by hand (or `cmake --build build --target voices`) and commit what it writes: no
# build runs it, and speaking the list again need not give the same bytes.
# Usage: scripts/make-voices.sh [CONTENT_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
content="${1:-$here/content}"
list="$content/voices/voices.tsv"
rate=48000
for tool in text2wave sox python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make-voices: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Tempo and beats per bar of the (first) music of a composition's bank.
music_of() {
  python3 - "$content/banks/$1.json" <<'PY'
import json, sys
music = next(iter(json.load(open(sys.argv[1]))["music"].values()))
print(music.get("tempo", 120), music.get("beatsPerBar", 4))
PY
}

while IFS=$'\t' read -r compo file bars speed echo_beats text; do
  [[ -z "$compo" || "$compo" == \#* ]] && continue
  read -r tempo beats_per_bar < <(music_of "$compo")
  out="$content/sounds/$compo/$file.wav"
  mkdir -p "$(dirname "$out")"
  printf '%s\n' "$text" | text2wave -eval "(voice_cmu_us_slt_arctic_hts)" \
    -eval "(set! hts_engine_params (append hts_engine_params '((\"-r\" $speed))))" -o "$tmp/raw.wav" >/dev/null
  # Exact length in samples, echo delay in milliseconds.
  read -r frames echo_ms < <(python3 -c "
t, b, n, e = $tempo, $beats_per_bar, $bars, $echo_beats
print(round(n * b * 60 / t * $rate), round(e * 60 / t * 1000, 1))")
  # Words at the first sample: trim the silence before them (and after, fading the last 60 ms so the
  # cut does not click), warm the tone a little, add the echo and a room, then pad and cut to the
  # exact length and fade the tail.
  # (-V1: the cut ends the chain before the padding is used up, which sox would warn about.)
  sox -V1 -D "$tmp/raw.wav" -b 16 -c 1 "$tmp/voice.wav" \
    gain -n -6 rate "$rate" silence 1 0.002 -42d reverse silence 1 0.01 -54d fade q 0.06 reverse fade q 0.002 \
    highpass 110 equalizer 3000 1.2q 2 compand 0.01,0.2 -60,-60,-30,-18,0,-8 -4 \
    pad 0 8 echo 0.8 0.8 "$echo_ms" 0.28 "$(python3 -c "print(2 * $echo_ms)")" 0.12 reverb 25 60 45 \
    trim 0 "${frames}s" reverse fade t 0.4 reverse gain -n -1
  if ! cmp -s "$tmp/voice.wav" "$out"; then
    cp "$tmp/voice.wav" "$out"
    echo "make-voices: wrote $out ($bars bar(s) at $tempo bpm)"
  fi
done < "$list"
