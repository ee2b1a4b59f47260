#!/usr/bin/env bash
# Verification of copies found in the wild:
# 1. the time of imprimo-cli extract --align on a copy of a marked 6000 x 4000
#    photo resized to 50 % and saved as JPEG (target: 1.5 s or less);
# 2. imprimo-cli robustness over generated photos: the share of attacked
#    copies found, for the marked photos and for their never-marked originals.
#   scripts/bench-verify.sh [PHOTOS]      (default 6 photos for the table)
set -euo pipefail
cd "$(dirname "$0")/.."
photos=${1:-6}

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j "$(nproc)" --target verify_fixtures imprimo-cli >/dev/null
fixtures="$build/bench/spread/verify_fixtures"
cli="$build/src/cli/imprimo-cli"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export IMPRIMO_KEY=bench-key-2024
"$fixtures" mark "$work/mark.bmp"

source scripts/best-of-three.sh

"$fixtures" photo 6000 4000 1 "$work/original.jpg"
"$cli" embed --watermark "$work/mark.bmp" "$work/original.jpg" "$work/marked.png"
"$fixtures" resize 50 "$work/marked.png" "$work/suspect.jpg"
alignMs=$(best_of_three "$cli" extract --align --original "$work/original.jpg" --watermark "$work/mark.bmp" \
  "$work/suspect.jpg")
# The same command on a full-size marked copy (JPEG q90), found as it is
# without alignment: decoding and extraction alone.
"$fixtures" resize 100 "$work/marked.png" "$work/marked.jpg"
plainMs=$(best_of_three "$cli" extract --align --original "$work/original.jpg" --watermark "$work/mark.bmp" \
  "$work/marked.jpg")
"$cli" extract --align --json --original "$work/original.jpg" --watermark "$work/mark.bmp" "$work/suspect.jpg" \
  >"$work/suspect.json"
echo "6000 x 4000 original (JPEG), marked copy resized to 3000 x 2000 (JPEG q90), $(nproc) threads"
awk -v a="$alignMs" -v p="$plainMs" 'BEGIN {
  printf "imprimo-cli extract --align on the resized copy: %d ms (target 1500 ms: %s)\n", a, a <= 1500 ? "ok" : "MISSED"
  printf "the same on a full-size marked copy (JPEG q90), found without alignment: %d ms; the resized copy takes %.2fx that\n", p, a / p }'
echo "verdict on the resized copy: $(grep -o '"verdict":"[^"]*"\|"alignment":{[^}]*}' "$work/suspect.json" | tr '\n' ' ')"

# The robustness table: photos of several sizes, each marked with the same key.
sizes=(512x512 768x512 1024x768 1600x1200 2000x1500 3000x2000 640x480 1280x960 2400x1600 900x600 1920x1080 1200x1200 800x800 2560x1440)
for ((i = 0; i < photos; ++i)); do
  size=${sizes[$((i % ${#sizes[@]}))]}
  "$fixtures" photo "${size%x*}" "${size#*x}" $((i + 11)) "$work/photo$i.jpg"
  "$cli" embed --watermark "$work/mark.bmp" "$work/photo$i.jpg" "$work/photo$i-marked.png"
  "$cli" robustness --json --original "$work/photo$i.jpg" --watermark "$work/mark.bmp" "$work/photo$i-marked.png" \
    >"$work/robustness$i.json"
done
echo
echo "imprimo-cli robustness over $photos generated photos (${sizes[*]:0:$photos}): copies found"
# Each row of the JSON holds "attack", then "control", then "marked" (keys in
# alphabetical order); a side is a verdict object or "no alignment".
grep -ho '"attack":"[^"]*"\|"verdict":"[^"]*"\|"control":"no alignment"\|"marked":"no alignment"' \
  "$work"/robustness*.json \
  | awk -F'"' -v n="$photos" '
    $2 == "attack" { name = $4; side = 0; if (!(name in seen)) { seen[name] = 1; order[++count] = name }; next }
    { found = ($4 ~ /^found/); if (side == 0) control[name] += found; else marked[name] += found; side++ }
    END {
      printf "%-24s %14s %14s\n", "attack", "marked", "never marked"
      for (i = 1; i <= count; ++i)
        printf "%-24s %8d of %-3d %8d of %-3d\n", order[i], marked[order[i]], n, control[order[i]], n
    }'
