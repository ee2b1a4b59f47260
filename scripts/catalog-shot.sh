#!/usr/bin/env bash
# Makes docs/find-original.png: a catalog of generated photos, a mirrored
# half-size copy of one of them, and the desktop application's Find Original
# dialog drawn on the offscreen platform (as scripts/dialog-shots.sh does).
#   scripts/catalog-shot.sh [OUTPUT]        (default docs/find-original.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/find-original.png}

cmake --preset release >/dev/null
cmake --build build/release -j 2 --target imprimo_findoriginal_shot catalog_bench imprimo-cli >/dev/null
build=build/release
# A fixed folder: its name shows in the picture.
work=${TMPDIR:-/tmp}/imprimo-catalog-shot
rm -rf "$work"
trap 'rm -rf "$work"' EXIT

"$build/bench/catalog/catalog_bench" photos 12 1600 1200 "$work/photos"
"$build/src/cli/imprimo-cli" catalog add --catalog "$work/photos/catalog.db" "$work/photos" >/dev/null
"$build/bench/catalog/catalog_bench" copy "$work/photos/photo00007.jpg" "$work/found-on-the-web.jpg"

mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-/usr/share/fonts/truetype/dejavu} \
  "$build/tests/app/imprimo_findoriginal_shot" "$work/photos/catalog.db" "$work/found-on-the-web.jpg" "$out"
ls -l "$out"
