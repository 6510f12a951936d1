#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and scenario tests (CTest), then the window check. Then,
# unless SKYLOOP_QUICK=1: release (-O3) builds of everything with GCC and Clang, the Debian package
# checked unpacked in a scrubbed environment, the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checking on), each fuzz target for a bounded time, and the browser
# build (scripts/web.sh) checked headlessly in node and chromium (scripts/web-check.sh). Warnings are
# errors, a test that needs a tool the install script installs fails without it, and the checkout must
# be as it was at the end. Prints how long each stage took. SKYLOOP_JOBS caps the compile and test jobs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export SKYLOOP_WERROR=1 SKYLOOP_REQUIRE_TOOLS=1
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
jobs="${SKYLOOP_JOBS:-$jobs}"
build="${SKYLOOP_BUILD_DIR:-$here/build}"

# What the checkout looks like now; nothing the stages do may change it.
checkout_state() {
  if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$here" status --porcelain=v1 --untracked-files=all
    git -C "$here" diff | sha1sum
  fi
}
before="$(checkout_state)"

timings=()
stage_name=""
stage_start=0
stage() {
  [ -n "$stage_name" ] && timings+=("$(printf '%6d s  %s' $((SECONDS - stage_start)) "$stage_name")")
  stage_name="$1"
  stage_start=$SECONDS
  [ -n "$1" ] && echo "== $1"
  return 0
}
report() {
  stage ""
  echo "== stage times"
  printf '%s\n' "${timings[@]}"
  printf '%6d s  in all\n' "$SECONDS"
}
trap report EXIT

stage "build (RelWithDebInfo, GCC)"
bash "$here/scripts/build.sh"
stage "the suite"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
stage "window check on Xvfb"
bash "$here/scripts/xvfb-smoke.sh" "$build"

if [ "${SKYLOOP_QUICK:-0}" != 1 ]; then
  # Compiled only: the suite has run once. Test discovery waits for a ctest that never comes.
  compile_only="-DSKYLOOP_BUILD_TESTS=ON -DSKYLOOP_BUILD_BENCH=ON -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST"
  stage "release build (GCC, -O3, tests and benchmarks compiled) and the Debian package"
  SKYLOOP_PACKAGE_CMAKE_ARGS="$compile_only" bash "$here/scripts/package.sh"

  stage "the package, unpacked and run from elsewhere"
  replays="$(mktemp -d)"
  printf '1.0 tap pianovintage\n5.0 tap kick\n6.0 tap low\n' >"$replays/taps.txt"
  XDG_CONFIG_HOME="$replays/config" XDG_DATA_HOME="$replays/data" "$build/app/skyloop" --headless --no-draw \
    --scene FirstCompo --seconds 8 --input "$replays/taps.txt" --save-replay "$replays/developer-build.replay" >"$replays/record.out" 2>&1 || { cat "$replays/record.out" >&2; exit 1; }
  bash "$here/scripts/package-check.sh" "$(ls "${SKYLOOP_PACKAGE_DIR:-$here/build-package}"/skyloop_*.deb)" \
    "$replays/developer-build.replay"
  rm -rf "$replays"

  stage "the browser build (emscripten) and its headless checks (node, chromium)"
  bash "$here/scripts/web.sh" --no-serve
  bash "$here/scripts/web-check.sh" "${SKYLOOP_WEB_DIR:-$here/build-web}/site" "$build"

  stage "release build (Clang, -O3, tests and benchmarks compiled)"
  CC=clang CXX=clang++ SKYLOOP_BUILD_DIR="${SKYLOOP_CLANG_BUILD_DIR:-$here/build-release-clang}" \
    SKYLOOP_BUILD_TYPE=Release SKYLOOP_CMAKE_ARGS="$compile_only" bash "$here/scripts/build.sh"

  stage "build with address and undefined-behaviour sanitizers"
  asan="${SKYLOOP_ASAN_BUILD_DIR:-$here/build-asan}"
  SKYLOOP_BUILD_DIR="$asan" SKYLOOP_CMAKE_ARGS="-DSKYLOOP_SANITIZE=address,undefined -DSKYLOOP_BUILD_BENCH=OFF" \
    bash "$here/scripts/build.sh"
  stage "the suite with sanitizers"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 1200

  stage "fuzz targets, ${SKYLOOP_FUZZ_SECONDS:-30} s each"
  bash "$here/scripts/fuzz.sh" "${SKYLOOP_FUZZ_SECONDS:-30}"
fi

stage "the checkout is as it was"
after="$(checkout_state)"
if [ "$before" != "$after" ]; then
  echo "test.sh: the build or the tests changed the checkout:" >&2
  git -C "$here" status --short >&2
  exit 1
fi
