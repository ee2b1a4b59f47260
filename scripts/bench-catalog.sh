#!/usr/bin/env bash
# The catalog of originals:
# 1. catalog add of generated 12 MP JPEGs on all cores, against decoding them
#    alone at the same scale (djpeg -scale 1/4, one per core): ratio goal <= 1.5;
# 2. identify against catalogs of 1,000 and 10,000 small generated originals:
#    time per suspect, top-1 accuracy per transform, false matches of 100
#    unrelated images, size on disk per original, index memory;
# 3. identify when the top 5 candidates are 24 MP photos (their confirmation
#    reads them), unrelated ones and near-duplicates (a burst of frames).
#   scripts/bench-catalog.sh [PHOTOS] [SIZES]   (default 100 photos; "1000 10000")
# CATALOG_BENCH_DIR=DIR keeps the generated originals and their catalogs in
# DIR between runs (a 10,000-original catalog takes long to build).
set -euo pipefail
cd "$(dirname "$0")/.."
photos=${1:-100}
sizes=${2:-1000 10000}

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j "$(nproc)" --target catalog_bench imprimo-cli >/dev/null
bench="$build/bench/catalog/catalog_bench"
cli="$build/src/cli/imprimo-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
source scripts/best-of-three.sh

echo "== catalog add: $photos photos of 12 MP (4000 x 3000) on $(nproc) cores"
"$bench" photos "$photos" 4000 3000 "$work/photos"
sync
start=$(now)
"$cli" catalog add --catalog "$work/add.db" "$work/photos" >/dev/null
add_ms=$(( ($(now) - start) / 1000000 ))
start=$(now)
find "$work/photos" -name '*.jpg' -print0 | xargs -0 -n 1 -P "$(nproc)" sh -c 'djpeg -scale 1/4 "$0" >/dev/null'
djpeg_ms=$(( ($(now) - start) / 1000000 ))
awk -v n="$photos" -v a="$add_ms" -v d="$djpeg_ms" 'BEGIN {
  printf "catalog add: %.1f photos/s; djpeg -scale 1/4: %.1f photos/s; ratio %.2f (goal <= 1.5)\n",
    n * 1000 / a, n * 1000 / d, a / d }'
rm -rf "$work/photos"

for size in $sizes; do
  echo "== identify against $size originals"
  "$bench" lookup "$size" "${CATALOG_BENCH_DIR:-$work}/lookup-$size"
done

echo "== identify when the candidates are 24 MP photos"
"$bench" photos 5 6000 4000 "$work/large"
"$cli" catalog add --catalog "$work/large.db" "$work/large" >/dev/null
"$bench" copy "$work/large/photo00002.jpg" "$work/found.jpg"
best=$(best_of_three "$cli" identify --catalog "$work/large.db" --top 5 "$work/found.jpg")
echo "identify, top 5 of 24 MP originals: $best ms per suspect (best of 3, process start included)"

frames=${BURST_FRAMES:-10}
echo "== identify among near-duplicates: a burst of $frames frames of 24 MP"
"$bench" burst "$frames" 6000 4000 "$work/burst"
"$cli" catalog add --catalog "$work/burst.db" "$work/burst" >/dev/null
"$bench" copy "$work/burst/frame003.jpg" "$work/burst-found.jpg"
for top in 1 5; do
  best=$(best_of_three "$cli" identify --catalog "$work/burst.db" --top "$top" "$work/burst-found.jpg")
  echo "identify --top $top among $frames near-duplicates: $best ms per suspect (best of 3, process start included; goal <= 2000 with --top 5)"
done
"$cli" identify --catalog "$work/burst.db" --top 5 "$work/burst-found.jpg" | head -3
