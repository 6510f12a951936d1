#!/usr/bin/env bash
# Installs what is missing, then configures and builds skyloop into build/ (or $SKYLOOP_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
build="${SKYLOOP_BUILD_DIR:-$here/build}"
generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${SKYLOOP_BUILD_TYPE:-RelWithDebInfo}" \
  ${SKYLOOP_CMAKE_ARGS:-} >/dev/null
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
cmake --build "$build" -j "$jobs"
