#!/usr/bin/env bash
# Checks a skyloop .deb as a user would get it, without installing it: unpacks it into a temporary root
# (dpkg -x), then, from another working directory and with a scrubbed environment, runs the unpacked
# program: `skyloop check` on the content it finds beside itself, a short headless run of every scene
# it ships, and the replays given (recorded by another build of the same commit), which it must play.
# The program must name no path of this checkout. Usage: package-check.sh DEB [REPLAY...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shift
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"
fail() {
  echo "package-check: $*" >&2
  exit 1
}

dpkg -x "$deb" "$root"
echo "package-check: $(basename "$deb"), $(du -k "$deb" | cut -f1) kB, installs $(du -sk "$root/usr" | cut -f1) kB"
echo "package-check: Depends: $(dpkg-deb -f "$deb" Depends)"

# Debian's own checks: no error (warnings are printed, not fatal).
lintian_out="$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1)" || fail "lintian found errors: $lintian_out"
[ -z "$lintian_out" ] || echo "$lintian_out" | sed 's/^/package-check: lintian: /'

for f in usr/games/skyloop usr/share/skyloop/content/scenes/Menu.json usr/share/skyloop/content/voices/voices.tsv \
  usr/share/applications/skyloop.desktop usr/share/icons/hicolor/scalable/apps/skyloop.svg \
  usr/share/doc/skyloop/README.md usr/share/doc/skyloop/copyright usr/share/doc/skyloop/changelog.gz \
  usr/share/man/man6/skyloop.6.gz; do
  [ -e "$root/$f" ] || fail "the package holds no /$f"
done
desktop="$root/usr/share/applications/skyloop.desktop"
grep -qx "Exec=skyloop" "$desktop" && grep -qx "Icon=skyloop" "$desktop" ||
  fail "the desktop entry does not start skyloop with its icon"
exe="$root/usr/games/skyloop"
content="$root/usr/share/skyloop/content"
if grep -aqF "$here" "$exe"; then
  fail "the packaged program names the checkout ($here); it must find its content beside itself"
fi

# A user's session: nothing of this shell's environment, an empty home, another working directory.
mkdir -p "$tmp/work" "$tmp/home"
cd "$tmp/work"
run() {
  env -i PATH=/usr/bin:/bin HOME="$tmp/home" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "$exe" "$@"
}

out="$(run check 2>&1)" || fail "skyloop check failed: $out"
[ "$out" = "skyloop check: $content is fine" ] || fail "skyloop check did not check the packaged content: $out"
echo "package-check: $out"

for scene_file in "$content"/scenes/*.json; do
  scene="$(basename "$scene_file" .json)"
  status=0
  run --headless --scene "$scene" --seconds 3 --step 0.05 --log "$scene.jsonl" --screenshot "$scene.png" \
    >"$scene.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$scene: exited with status $status: $(cat "$scene.out")"
  if grep -q '"level":"error"' "$scene.jsonl"; then
    fail "$scene: error lines in the log: $(grep '"level":"error"' "$scene.jsonl")"
  fi
  [ -s "$scene.png" ] || fail "$scene: no picture was drawn"
  echo "package-check: $scene runs headless from the package"
done

for replay in "$@"; do
  status=0
  run --headless --no-draw --replay "$replay" >replay.out 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "the package does not play the replay $(basename "$replay"): $(cat replay.out)"
  echo "package-check: the package plays $(basename "$replay"), recorded by another build"
done
