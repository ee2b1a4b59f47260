#!/usr/bin/env bash
# The codecs against the tools people compare them with, side by side in one
# run on a generated 24 MP photo-like JPEG (quality 90, 4:2:0 as cameras
# write): imprimo-cli embed JPEG to JPEG against djpeg | cjpeg at the same
# quality (target: at most 1.3x), the photo to PNG against ImageMagick's
# convert (targets: at most 0.3x the time, at most 1.05x the size), and the
# desktop application opening an 8000 x 6000 JPEG, file chosen to first
# paint (target: 1 s).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v convert >/dev/null || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
targets=(imprimo-cli codec_fixtures)
grep -q '^IMPRIMO_BUILD_GUI:BOOL=ON' "$build/CMakeCache.txt" && targets+=(open_bench)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
cli="$build/src/cli/imprimo-cli"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/image/codec_fixtures" photo 6000 4000 90 "$work/photo.jpg"
"$build/bench/image/codec_fixtures" photo 8000 6000 90 "$work/large.jpg"
"$build/bench/image/codec_fixtures" mark "$work/mark.bmp"

# Wall-clock milliseconds of one run of a command.
run_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
# The machine may be shared: each figure is the best of a few runs, the
# runs of the two sides taken in turn.
best() { sort -n | head -n 1; }

export IMPRIMO_KEY=bench-key-2024
embed=() pipe=() pipeSame=()
for _ in 1 2 3; do
  embed+=("$(run_ms "$cli" embed --watermark "$work/mark.bmp" --quality 90 "$work/photo.jpg" "$work/marked.jpg")")
  pipe+=("$(run_ms sh -c "djpeg '$work/photo.jpg' | cjpeg -quality 90 > '$work/piped.jpg'")")
  pipeSame+=("$(run_ms sh -c "djpeg '$work/photo.jpg' | cjpeg -quality 90 -sample 1x1 -optimize > '$work/piped444.jpg'")")
done
embedMs=$(printf '%s\n' "${embed[@]}" | best)
pipeMs=$(printf '%s\n' "${pipe[@]}" | best)
pipeSameMs=$(printf '%s\n' "${pipeSame[@]}" | best)

ours=() magick=()
for _ in 1 2; do
  ours+=("$(run_ms "$cli" convert "$work/photo.jpg" "$work/ours.png")")
  magick+=("$(run_ms convert "$work/photo.jpg" "$work/magick.png")")
done
oursMs=$(printf '%s\n' "${ours[@]}" | best)
magickMs=$(printf '%s\n' "${magick[@]}" | best)
oursBytes=$(stat -c %s "$work/ours.png")
magickBytes=$(stat -c %s "$work/magick.png")

openLine="not measured (no desktop application in this build)"
if [ -x "$build/bench/app/open_bench" ]; then
  openMs=$(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/app/open_bench" "$work/large.jpg" 3 \
    | awk '/^best open time/ { print $4 }')
  openLine=$(awk -v ms="$openMs" 'BEGIN { printf "%d ms (target 1000 ms: %s)", ms, ms <= 1000 ? "ok" : "MISSED" }')
fi

awk -v e="$embedMs" -v p="$pipeMs" -v ps="$pipeSameMs" -v o="$oursMs" -v m="$magickMs" \
    -v ob="$oursBytes" -v mb="$magickBytes" -v open="$openLine" '
function verdict(ok) { return ok ? "ok" : "MISSED" }
BEGIN {
  printf "24 MP photo, JPEG quality 90, %d threads\n", '"$(nproc)"'
  printf "embed JPEG to JPEG: %d ms; djpeg | cjpeg -quality 90: %d ms; ratio %.2f (target 1.3: %s)\n", e, p, e / p, verdict(e / p <= 1.3)
  printf "  the same with the encoding embed does at quality 90 (4:4:4, optimised tables): %d ms; ratio %.2f\n", ps, e / ps
  printf "JPEG to PNG: imprimo-cli convert %d ms, ImageMagick convert %d ms; time ratio %.2f (target 0.3: %s)\n", o, m, o / m, verdict(o / m <= 0.3)
  printf "PNG size: %.1f MB against ImageMagick %.1f MB; size ratio %.3f (target 1.05: %s)\n", ob / 1e6, mb / 1e6, ob / mb, verdict(ob / mb <= 1.05)
  printf "desktop application, opening the 8000 x 6000 JPEG to its first paint: %s\n", open
}'
