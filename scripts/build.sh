#!/usr/bin/env bash
# Installs what is missing, then configures and builds skyloop into build/ (or $SKYLOOP_BUILD_DIR).
# SKYLOOP_BUILD_TYPE (default RelWithDebInfo), SKYLOOP_CMAKE_ARGS (more configure options),
# SKYLOOP_WERROR=1 (warnings are errors, as in CI), SKYLOOP_JOBS (compile jobs; default the cores, at most 8).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
build="${SKYLOOP_BUILD_DIR:-$here/build}"
generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
werror=()
[ "${SKYLOOP_WERROR:-0}" = 1 ] && werror=(-DSKYLOOP_WERROR=ON)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${SKYLOOP_BUILD_TYPE:-RelWithDebInfo}" \
  "${werror[@]}" ${SKYLOOP_CMAKE_ARGS:-} >/dev/null
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
jobs="${SKYLOOP_JOBS:-$jobs}"
cmake --build "$build" -j "$jobs"
