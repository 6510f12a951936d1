#!/usr/bin/env bash
# Speaks the vocal phrases listed in content/voices/voices.tsv with espeak-ng and writes them as
# content/sounds/<composition>/<file>.wav: mono, 44.1 kHz, 16-bit, with a little echo and room so
# that they sit in the music, normalised to -3 dBFS. Run by hand (or `cmake --build build --target
# voices`) and commit what it writes: no build runs it, since the bytes vary a little from run to run
# under load. A file is rewritten only when its bytes change.
# Usage: scripts/make-voices.sh [CONTENT_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
content="${1:-$here/content}"
list="$content/voices/voices.tsv"
for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make-voices: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
while IFS=$'\t' read -r compo file voice pitch speed text; do
  [[ -z "$compo" || "$compo" == \#* ]] && continue
  out="$content/sounds/$compo/$file.wav"
  mkdir -p "$(dirname "$out")"
  espeak-ng -v "$voice" -p "$pitch" -s "$speed" -g 2 -w "$tmp/raw.wav" "$text"
  # Trim the silence around the words, warm the tone, add echo and a small room, leave 1.5 s to ring out.
  sox -D "$tmp/raw.wav" -r 44100 -b 16 -c 1 "$tmp/voice.wav" \
    silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse \
    highpass 120 lowpass 6500 pad 0.05 1.5 echo 0.8 0.7 180 0.25 reverb 35 50 60 gain -n -3
  if ! cmp -s "$tmp/voice.wav" "$out"; then cp "$tmp/voice.wav" "$out"; echo "make-voices: wrote $out"; fi
done < "$list"
