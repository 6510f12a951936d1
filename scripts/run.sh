#!/usr/bin/env bash
# Sets up, builds and runs skyloop. Extra arguments go to skyloop (e.g. --scene FirstCompo).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/build.sh"
exec "${SKYLOOP_BUILD_DIR:-$here/build}/app/skyloop" "$@"
