#!/usr/bin/env bash
# Makes docs/find-original.png: a catalog of generated photos, a mirrored
# half-size copy of one of them, and the desktop application's Find Original
# dialog on a virtual X screen (Xvfb) with a window manager (openbox).
#   scripts/catalog-shot.sh [OUTPUT]        (default docs/find-original.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/find-original.png}
display=${DISPLAY_NUMBER:-:74}

cmake --preset release >/dev/null
cmake --build build/release -j 2 --target imprimo_findoriginal_shot catalog_bench imprimo-cli >/dev/null
build=build/release
work=$(mktemp -d)
xvfb=""
wm=""
cleanup() {
  [[ -n $wm ]] && kill "$wm" 2>/dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/catalog/catalog_bench" photos 12 1600 1200 "$work/photos"
"$build/src/cli/imprimo-cli" catalog add --catalog "$work/photos/catalog.db" "$work/photos" >/dev/null
"$build/bench/catalog/catalog_bench" copy "$work/photos/photo00007.jpg" "$work/found-on-the-web.jpg"

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb=$!
sleep 1
DISPLAY=$display openbox &
wm=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tests/app/imprimo_findoriginal_shot" \
  "$work/photos/catalog.db" "$work/found-on-the-web.jpg" "$work/screen.png"
mkdir -p "$(dirname "$out")"
cp "$work/screen.png" "$out"
ls -l "$out"
