#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and scenario tests (CTest), then the command-line and
# window checks.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/build.sh"
build="${SKYLOOP_BUILD_DIR:-$here/build}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
if [ -f "$here/scripts/xvfb-smoke.sh" ]; then
  bash "$here/scripts/xvfb-smoke.sh" "$build"
fi
