#!/usr/bin/env bash
# Builds the C libraries of the browser build from Debian's own sources with emscripten, into
# $1 (a prefix under the build folder, e.g. build-web/deps). emscripten's port system downloads from
# the internet; this uses only the Debian archive the machine already uses, through a private source
# list and apt state (the machine's own apt configuration is left alone). Safe to run again: a library
# whose stamp exists is not built twice.
set -euo pipefail
prefix="$1"
jobs="${SKYLOOP_JOBS:-4}"
mkdir -p "$prefix"/{src,build,apt/lists/partial,apt/cache/archives/partial,stamps}
prefix="$(cd "$prefix" && pwd)"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs:/usr/lib/nodejs}"

# source package, directory glob after unpacking, cmake options (FreeType and libpng use our zlib: FreeType
# would otherwise link a copy of its own, whose symbols clash with it)
libs=(
  "zlib|zlib-*|"
  "libpng1.6|libpng1.6-*|-DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF -DZLIB_ROOT=$prefix"
  "freetype|freetype-*|-DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON -DZLIB_ROOT=$prefix"
  "libsamplerate|libsamplerate-*|-DLIBSAMPLERATE_EXAMPLES=OFF -DBUILD_TESTING=OFF"
  "libsndfile|libsndfile-*|-DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF -DBUILD_REGTEST=OFF"
  "libsdl2|libsdl2-*|-DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_THREADS=OFF -DSDL_PTHREADS=OFF"
)

need_fetch=0
for entry in "${libs[@]}"; do
  IFS='|' read -r pkg _ _ <<<"$entry"
  [ -f "$prefix/stamps/$pkg" ] || need_fetch=1
done
[ "$need_fetch" = 0 ] && exit 0

apt_opts=(-o "Dir::Etc::SourceList=$prefix/apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
          -o "Dir::State::Lists=$prefix/apt/lists" -o "Dir::Cache=$prefix/apt/cache"
          -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
if [ ! -f "$prefix/apt/updated" ]; then
  # The archive this machine installs from, as a source line.
  uri="$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2>/dev/null | grep -v security | head -1)"
  uri="${uri:-http://deb.debian.org/debian/}"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri bookworm main" >"$prefix/apt/sources.list"
  apt-get "${apt_opts[@]}" update -qq
  touch "$prefix/apt/updated"
fi

for entry in "${libs[@]}"; do
  IFS='|' read -r pkg dirglob opts <<<"$entry"
  [ -f "$prefix/stamps/$pkg" ] && continue
  echo "web-deps: $pkg"
  (
    cd "$prefix/src"
    # shellcheck disable=SC2086
    ls -d $dirglob >/dev/null 2>&1 || apt-get "${apt_opts[@]}" source -qq --download-only "$pkg" >/dev/null
    ls -d $dirglob >/dev/null 2>&1 || for dsc in "${pkg}"_*.dsc; do dpkg-source -x --no-check "$dsc" >/dev/null; done
    dir="$(ls -d $dirglob | head -1)"
    if [ "$pkg" = zlib ]; then
      # Debian's zlib source drops the Windows files its CMake build lists: its own configure script it is.
      rm -rf "$prefix/build/zlib" && cp -r "$dir" "$prefix/build/zlib" && cd "$prefix/build/zlib"
      [ -f zconf.h ] || { [ -f zconf.h.included ] && mv zconf.h.included zconf.h; }
      { emconfigure ./configure --static --prefix="$prefix" && emmake make -j "$jobs" libz.a && emmake make install; } \
        >"$prefix/build/$pkg.log" 2>&1 || { tail -30 "$prefix/build/$pkg.log"; exit 1; }
      exit 0
    fi
    # shellcheck disable=SC2086
    emcmake cmake -S "$dir" -B "$prefix/build/$pkg" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DCMAKE_POLICY_DEFAULT_CMP0074=NEW $opts >"$prefix/build/$pkg.log" 2>&1 || { tail -30 "$prefix/build/$pkg.log"; exit 1; }
    cmake --build "$prefix/build/$pkg" -j "$jobs" >>"$prefix/build/$pkg.log" 2>&1 || { tail -30 "$prefix/build/$pkg.log"; exit 1; }
    cmake --install "$prefix/build/$pkg" >>"$prefix/build/$pkg.log" 2>&1
  )
  touch "$prefix/stamps/$pkg"
done
