#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers on) and runs each
# for a bounded time over its seed corpus in fuzz/seeds/<target>/.
# Usage: fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 30 s, every target)
# New inputs found go to $SKYLOOP_FUZZ_CORPUS/<target>/ (default build-fuzz/corpus), crashes to
# build-fuzz/crashes/<target>/; the run fails if any target crashes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
shift || true
build="${SKYLOOP_FUZZ_BUILD_DIR:-$here/build-fuzz}"
targets=("$@")
[ "${#targets[@]}" -eq 0 ] && targets=(fuzz_scene fuzz_bank fuzz_sample fuzz_settings fuzz_input_script fuzz_replay)

generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
werror=()
[ "${SKYLOOP_WERROR:-0}" = 1 ] && werror=(-DSKYLOOP_WERROR=ON)
CC=clang CXX=clang++ cmake -S "$here" -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSKYLOOP_BUILD_FUZZ=ON -DSKYLOOP_BUILD_TESTS=OFF -DSKYLOOP_BUILD_BENCH=OFF \
  -DSKYLOOP_SANITIZE=address,undefined "${werror[@]}" >/dev/null
jobs="$(nproc)"
[ "$jobs" -gt 4 ] && jobs=4
jobs="${SKYLOOP_JOBS:-$jobs}"
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

corpus_root="${SKYLOOP_FUZZ_CORPUS:-$build/corpus}"
# Leaks inside the system's audio decoders, not ours (fuzz/lsan.supp says which and why).
export LSAN_OPTIONS="suppressions=$here/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
for t in "${targets[@]}"; do
  seeds="$here/fuzz/seeds/${t#fuzz_}"
  corpus="$corpus_root/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  # Inputs long enough to reach the loaders' limits: the seeds hold a scene nested 20,000 deep
  # (521 kB), 50,001 objects, a bank of 65,537 notes.
  case "$t" in
    fuzz_scene | fuzz_bank) max_len=1048576 ;;
    fuzz_sample) max_len=65536 ;;
    *) max_len=16384 ;;
  esac
  echo "fuzz: $t for ${seconds}s (seeds: ${seeds#$here/}, inputs up to $max_len bytes)"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
      -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 "$corpus" "$seeds" >"$build/$t.log" 2>&1; then
    echo "fuzz: $t FAILED; its log:" >&2
    tail -60 "$build/$t.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$t.log" | sed "s/^/fuzz: $t /"
  fi
done
exit "$status"
