#!/usr/bin/env bash
# Installs the Debian 12 packages skyloop needs to build, run and test. Safe to run again: when every
# package is already present it does nothing. Works as root or through sudo.
set -euo pipefail

# dpkg-dev: dpkg-shlibdeps, which computes the package's dependencies; locales: the sources localedef compiles;
# help2man: the package's man page, from --help; lintian: the package's check.
packages=(
  build-essential cmake pkg-config git dpkg-dev help2man lintian
  libsdl2-dev libepoxy-dev libgl1-mesa-dri libegl-mesa0 libegl1 libgl1 libgles2
  librsvg2-dev libcairo2-dev libfreetype-dev fonts-dejavu-core libpng-dev
  libfluidsynth-dev timgm6mb-soundfont libsndfile1-dev libsamplerate0-dev libreaderwriterqueue-dev
  espeak-ng festival festvox-us-slt-hts aubio-tools nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool sox python3 ninja-build ffmpeg locales
  twm xfonts-base x11-utils
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
