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

bash scripts/install-deps.sh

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

# Wall-clock and CPU (user + system, children included) milliseconds of one
# run of a command.
run_ms() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}
# The machine may be shared: each figure is the best of a few runs, the
# runs of the two sides taken in turn. best N: the least of column N.
best() { awk -v c="$1" 'NR == 1 || $c < m { m = $c } END { print m }'; }

export IMPRIMO_KEY=bench-key-2024
: >"$work/embed"; : >"$work/pipe"; : >"$work/pipeSame"
for _ in 1 2 3; do
  run_ms "$cli" embed --watermark "$work/mark.bmp" --quality 90 "$work/photo.jpg" "$work/marked.jpg" >>"$work/embed"
  run_ms sh -c "djpeg '$work/photo.jpg' | cjpeg -quality 90 > '$work/piped.jpg'" >>"$work/pipe"
  run_ms sh -c "djpeg '$work/photo.jpg' | cjpeg -quality 90 -sample 1x1 -optimize > '$work/piped444.jpg'" >>"$work/pipeSame"
done
embedMs=$(best 1 <"$work/embed"); embedCpu=$(best 2 <"$work/embed")
pipeMs=$(best 1 <"$work/pipe"); pipeCpu=$(best 2 <"$work/pipe")
pipeSameMs=$(best 1 <"$work/pipeSame")

: >"$work/ours"; : >"$work/magick"
for _ in 1 2; do
  run_ms "$cli" convert "$work/photo.jpg" "$work/ours.png" >>"$work/ours"
  run_ms convert "$work/photo.jpg" "$work/magick.png" >>"$work/magick"
done
oursMs=$(best 1 <"$work/ours")
magickMs=$(best 1 <"$work/magick")
oursBytes=$(stat -c %s "$work/ours.png")
magickBytes=$(stat -c %s "$work/magick.png")

openLine="not measured (no desktop application in this build)"
if [ -x "$build/bench/app/open_bench" ]; then
  openMs=$(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/app/open_bench" "$work/large.jpg" 3 \
    | awk '/^best open time/ { print $4 }')
  openLine=$(awk -v ms="$openMs" 'BEGIN { printf "%d ms (target 1000 ms: %s)", ms, ms <= 1000 ? "ok" : "MISSED" }')
fi

awk -v e="$embedMs" -v p="$pipeMs" -v ec="$embedCpu" -v pc="$pipeCpu" -v ps="$pipeSameMs" -v o="$oursMs" -v m="$magickMs" \
    -v ob="$oursBytes" -v mb="$magickBytes" -v open="$openLine" '
function verdict(ok) { return ok ? "ok" : "MISSED" }
BEGIN {
  printf "24 MP photo, JPEG quality 90, %d threads\n", '"$(nproc)"'
  printf "embed JPEG to JPEG: %d ms; djpeg | cjpeg -quality 90: %d ms; ratio %.2f (target 1.3: %s)\n", e, p, e / p, verdict(e / p <= 1.3)
  printf "  in CPU time: embed %d ms, djpeg | cjpeg %d ms; ratio %.2f\n", ec, pc, ec / pc
  printf "  against the encoding embed does at quality 90 (cjpeg -sample 1x1 -optimize): %d ms; ratio %.2f\n", ps, e / ps
  printf "JPEG to PNG: imprimo-cli convert %d ms, ImageMagick convert %d ms; time ratio %.2f (target 0.3: %s)\n", o, m, o / m, verdict(o / m <= 0.3)
  printf "PNG size: %.1f MB against ImageMagick %.1f MB; size ratio %.3f (target 1.05: %s)\n", ob / 1e6, mb / 1e6, ob / mb, verdict(ob / mb <= 1.05)
  printf "desktop application, opening the 8000 x 6000 JPEG to its first paint: %s\n", open
}'
