#!/usr/bin/env bash
# Registration of copies found in the wild:
# 1. the detection table: generated pictures of every kind (smooth gradient,
#    flat shapes, high-key, line art, tiled texture, periodic fabric, two
#    photos), marked, attacked and verified with registration, beside the
#    never-marked originals as controls;
# 2. imprimo-cli extract --align on a 24 MP original against a 50 % copy, for a
#    photo and for a feature-poor picture, and against a turned copy of a
#    high-key picture (the fallbacks' extra cost);
# 3. imprimo-cli robustness on 512 x 384 and on a 24 MP photo.
#   scripts/bench-registration.sh [WIDTH HEIGHT]   (table size, default 1200 800)
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-1200}
height=${2:-800}

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j 2 --target registration_table verify_fixtures imprimo-cli >/dev/null
table="$build/bench/spread/registration_table"
fixtures="$build/bench/spread/verify_fixtures"
cli="$build/src/cli/imprimo-cli"

"$table" "$width" "$height"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export IMPRIMO_KEY=bench-key-2024
"$fixtures" mark "$work/mark.bmp"

source scripts/best-of-three.sh

# extract --align of a 6000 x 4000 KIND, marked, against the copy ATTACK
# (percent or degrees) makes of it: the best of three, and the verdict.
extract_copy() {
  local kind=$1 attack=$2 amount=$3 label=$4
  "$fixtures" "$kind" 6000 4000 1 "$work/$kind.png"
  "$cli" embed --watermark "$work/mark.bmp" "$work/$kind.png" "$work/$kind-marked.png"
  "$fixtures" "$attack" "$amount" "$work/$kind-marked.png" "$work/$kind-copy.jpg"
  local args=(--align --original "$work/$kind.png" --watermark "$work/mark.bmp" "$work/$kind-copy.jpg")
  local ms verdict
  ms=$(best_of_three "$cli" extract "${args[@]}")
  verdict=$("$cli" extract --json "${args[@]}" | grep -o '"verdict":"[^"]*"\|"registration":{[^}]*}' | tr '\n' ' ' || true)
  echo "extract --align, 6000 x 4000 $kind against $label (JPEG q90): $ms ms; $verdict"
}

echo
extract_copy photo resize 50 "its 50 % copy"
extract_copy smooth resize 50 "its 50 % copy"
# Where no feature holds: a high-key picture turned and cropped, registered
# by laying the middles on each other, the turns and the climb.
extract_copy highkey rotate 5 "its copy turned 5 degrees"

echo
"$fixtures" photo 512 384 3 "$work/small.png"
"$cli" embed --watermark "$work/mark.bmp" "$work/small.png" "$work/small-marked.png"
start=$(date +%s%N)
"$cli" robustness --original "$work/small.png" --watermark "$work/mark.bmp" "$work/small-marked.png" | tail -1
echo "robustness, 512 x 384: $(( ($(date +%s%N) - start) / 1000000 )) ms ($(nproc) threads)"
start=$(date +%s%N)
"$cli" robustness --original "$work/photo.png" --watermark "$work/mark.bmp" "$work/photo-marked.png" | tail -1
echo "robustness, 6000 x 4000: $(( ($(date +%s%N) - start) / 1000000 )) ms"
