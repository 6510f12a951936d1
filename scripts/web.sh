#!/usr/bin/env bash
# Builds skyloop for the browser into build-web/ and serves it on http://127.0.0.1:${SKYLOOP_WEB_PORT:-8080}/
# (--no-serve: only builds). Installs what is missing first: Debian's emscripten, the C libraries built
# from Debian's sources (scripts/web-deps.sh, into build-web/deps), FluidSynth compiled to WebAssembly
# from npm (pinned in web/synth/package-lock.json, into build-web/npm), and the native tools that
# rasterise the sprites and cut the soundfont at build time (built in build/, or $SKYLOOP_BUILD_DIR).
#
# build-web/site/ is then a static folder (index.html, skyloop.js, skyloop.wasm, skyloop.data,
# fluidsynth.js, each also as FILE.br and FILE.gz) that any web server can publish as it is; the
# server here (scripts/web-serve.py) sends the compressed files with their Content-Encoding.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
serve=1
for a in "$@"; do
  case "$a" in
    --no-serve) serve=0 ;;
    *) echo "usage: scripts/web.sh [--no-serve]" >&2; exit 2 ;;
  esac
done
out="${SKYLOOP_WEB_DIR:-$here/build-web}"
native="${SKYLOOP_BUILD_DIR:-$here/build}"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
jobs="${SKYLOOP_JOBS:-$jobs}"

# The toolchain: Debian's emscripten (3.1.6 on Debian 12), node and npm, and fontTools.
missing=()
command -v emcc >/dev/null 2>&1 || missing+=(emscripten)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
/usr/bin/python3 -c 'import fontTools' >/dev/null 2>&1 || missing+=(python3-fonttools)  # cuts the fonts
if [ "${#missing[@]}" -gt 0 ]; then
  echo "web: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# Debian's emscripten finds its acorn among the system's node modules.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs:/usr/lib/nodejs}"

# The native tools that rasterise the sprites and cut the soundfont (and the native libraries they need).
bash "$here/scripts/install-deps.sh"
if [ ! -f "$native/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S "$here" -B "$native" "${generator[@]}" -DCMAKE_BUILD_TYPE="${SKYLOOP_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$native" -j "$jobs" --target skyloop-sprite-rasters skyloop-soundfont-cut

# The C libraries, from Debian's sources.
SKYLOOP_JOBS="$jobs" bash "$here/scripts/web-deps.sh" "$out/deps"

# The synth, from npm, as the lock file pins it.
mkdir -p "$out/npm"
if ! cmp -s "$here/web/synth/package-lock.json" "$out/npm/package-lock.json" ||
   [ ! -f "$out/npm/node_modules/js-synthesizer/externals/libfluidsynth-2.3.0.js" ]; then
  cp "$here/web/synth/package.json" "$here/web/synth/package-lock.json" "$out/npm/"
  (cd "$out/npm" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

# The program.
generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$out/cmake/CMakeCache.txt" ] && generator=(-G Ninja)
emcmake cmake -S "$here" -B "$out/cmake" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DSKYLOOP_BUILD_TESTS=OFF -DSKYLOOP_BUILD_BENCH=OFF -DSKYLOOP_SOURCE_CONTENT=OFF \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$out/site" \
  -DSKYLOOP_WEB_DEPS="$out/deps" \
  -DSKYLOOP_WEB_SYNTH="$out/npm/node_modules/js-synthesizer/externals/libfluidsynth-2.3.0.js" \
  -DSKYLOOP_SPRITE_RASTERS="$native/web/skyloop-sprite-rasters" \
  -DSKYLOOP_SOUNDFONT_CUT="$native/web/skyloop-soundfont-cut" \
  ${SKYLOOP_WEB_CMAKE_ARGS:-} >/dev/null
cmake --build "$out/cmake" -j "$jobs" --target skyloop_web
echo "web: built $out/site ($(du -ch "$out"/site/*.{html,js,wasm,data} | tail -n 1 | cut -f1), $(du -ch "$out"/site/*.br | tail -n 1 | cut -f1) as brotli)"

if [ "$serve" = 1 ]; then
  port="${SKYLOOP_WEB_PORT:-8080}"
  echo "web: open http://127.0.0.1:$port/ (Ctrl-C stops the server)"
  exec python3 "$here/scripts/web-serve.py" "$out/site" "$port"
fi
