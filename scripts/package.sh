#!/usr/bin/env bash
# Builds the Debian package of skyloop: installs what is missing, builds a release (-O3) copy into
# build-package/ (or $SKYLOOP_PACKAGE_DIR) that never reads this checkout, and runs CPack. The package
# lands in that folder as skyloop_<version>_<arch>.deb; install it with
#   sudo apt install ./build-package/skyloop_*.deb
# SKYLOOP_PACKAGE_CMAKE_ARGS adds configure options (CI compiles the tests and benchmarks with it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKYLOOP_PACKAGE_DIR:-$here/build-package}"
SKYLOOP_BUILD_DIR="$build" SKYLOOP_BUILD_TYPE=Release \
  SKYLOOP_CMAKE_ARGS="-DSKYLOOP_SOURCE_CONTENT=OFF -DSKYLOOP_DEBIAN_PACKAGE=ON -DSKYLOOP_BUILD_TESTS=OFF -DSKYLOOP_BUILD_BENCH=OFF ${SKYLOOP_PACKAGE_CMAKE_ARGS:-}" \
  bash "$here/scripts/build.sh"
rm -f "$build"/skyloop_*.deb
if ! (cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1); then
  cat "$build/cpack.log" >&2
  echo "package: cpack failed" >&2
  exit 1
fi
deb="$(ls "$build"/skyloop_*.deb)"
echo "package: $deb ($(du -k "$deb" | cut -f1) kB)"
