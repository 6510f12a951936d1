#!/usr/bin/env bash
# A soak: game time with autoplay on (24 hours by default), without drawing, through every transition
# autoplay reaches, with the resident memory logged every 10 minutes of game time.
# Usage: soak.sh [SECONDS] [LOG]     (defaults: 86400, build/soak.jsonl)
# Prints the memory figures and fails if the resident memory after the second hour grows by more than
# 5 % over its value at the second hour, or if an error line was logged.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKYLOOP_BUILD_DIR:-$here/build}"
seconds="${1:-86400}"
log="${2:-$build/soak.jsonl}"
export XDG_CONFIG_HOME="$(mktemp -d)" XDG_DATA_HOME="$(mktemp -d)"
start=$(date +%s)
"$build/app/skyloop" --headless --no-draw --scene FirstCompo --autoplay --seconds "$seconds" --seed 7 \
  --memory-every 600 --log "$log" >/dev/null 2>&1
echo "soak: $seconds s of game time in $(( $(date +%s) - start )) s of wall time"
python3 - "$log" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
errors = [l["text"] for l in lines if l["level"] == "error"]
mem = [(l["t"], int(l["text"].split()[2])) for l in lines if l["text"].startswith("memory: resident")]
scenes = sum(1 for l in lines if "transition" in l["text"].lower() and "finish" in l["text"].lower())
at2h = next((kb for t, kb in mem if t >= 7200), None)
after = [kb for t, kb in mem if t >= 7200]
print(f"soak: {len(mem)} memory samples; first {mem[0][1]} kB, at 2 h {at2h} kB, max after 2 h {max(after) if after else None} kB, last {mem[-1][1]} kB")
print(f"soak: transition lines {scenes}, error lines {len(errors)}")
for e in errors[:5]: print("soak: error:", e)
bad = bool(errors) or (at2h and max(after) > at2h * 1.05)
sys.exit(1 if bad else 0)
PY
