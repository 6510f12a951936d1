#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and scenario tests (CTest), then the command-line and
# window checks; then, unless SKYLOOP_QUICK=1, the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checking on), and each fuzz target for a bounded time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/build.sh"
build="${SKYLOOP_BUILD_DIR:-$here/build}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
bash "$here/scripts/xvfb-smoke.sh" "$build"

if [ "${SKYLOOP_QUICK:-0}" = 1 ]; then
  exit 0
fi

echo "== the suite again with address and undefined-behaviour sanitizers"
asan="${SKYLOOP_ASAN_BUILD_DIR:-$here/build-asan}"
SKYLOOP_BUILD_DIR="$asan" SKYLOOP_CMAKE_ARGS="-DSKYLOOP_SANITIZE=address,undefined -DSKYLOOP_BUILD_BENCH=OFF" \
  bash "$here/scripts/build.sh"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 1200

echo "== fuzz targets, ${SKYLOOP_FUZZ_SECONDS:-30} s each"
bash "$here/scripts/fuzz.sh" "${SKYLOOP_FUZZ_SECONDS:-30}"
