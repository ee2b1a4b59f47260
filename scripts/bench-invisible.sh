#!/usr/bin/env bash
# The invisible watermark on a 6000 x 4000 image: InvSSEmbed and InvSSExtract
# against the straightforward per-pixel implementation (target: 30 times
# faster), the embedding against decoding the same JPEG with djpeg (target:
# faster), and the peak memory of imprimo-cli embed (target: under 2.5 times
# the image's 32-bit size).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j "$(nproc)" --target spread_bench imprimo-cli >/dev/null
bench="$build/bench/spread/spread_bench"
cli="$build/src/cli/imprimo-cli"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The machine may be shared: each figure is the best of three repetitions.
"$bench" --benchmark_format=csv --benchmark_repetitions=3 >"$work/bench.csv" 2>"$work/bench.err" \
  || { cat "$work/bench.err" >&2; exit 1; }
# Best wall-clock milliseconds of a benchmark's repetitions, by name prefix.
ms() {
  awk -F, -v name="\"$1" 'index($1, name) == 1 && $1 !~ /_(mean|median|stddev|cv)"$/ {
    if (best == "" || $3 + 0 < best) best = $3 + 0 } END { print best }' "$work/bench.csv"
}
embedRef=$(ms "InvSSEmbed/reference/1/")
embedOne=$(ms "InvSSEmbed/engine/1/")
embed=$(ms "InvSSEmbed/engine/0/")
extractRef=$(ms "InvSSExtract/reference/1/")
extractOne=$(ms "InvSSExtract/engine/1/")
extract=$(ms "InvSSExtract/engine/0/")

"$bench" --write-photo "$work/photo.jpg"
"$bench" --write-mark "$work/mark.bmp"

# Best wall-clock time of three runs in milliseconds; the peak resident
# memory of the runs in KiB goes to $work/peak.
best_of_three() {
  local best="" peak=0
  for _ in 1 2 3; do
    local start end ms kib
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    kib=$(tail -n 1 "$work/rss")
    [ -z "$best" ] || [ "$ms" -lt "$best" ] && best=$ms
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  echo "$peak" >"$work/peak"
  echo "$best"
}

djpegMs=$(best_of_three djpeg -outfile "$work/decoded.ppm" "$work/photo.jpg")
export IMPRIMO_KEY=bench-key-2024
cliMs=$(best_of_three "$cli" embed --watermark "$work/mark.bmp" "$work/photo.jpg" "$work/marked.jpg")
peakKiB=$(cat "$work/peak")
imageKiB=$(( 6000 * 4000 * 4 / 1024 ))

awk -v er="$embedRef" -v e1="$embedOne" -v e="$embed" -v xr="$extractRef" -v x1="$extractOne" -v x="$extract" \
    -v dj="$djpegMs" -v cli="$cliMs" -v peak="$peakKiB" -v image="$imageKiB" '
function verdict(ok) { return ok ? "ok" : "MISSED" }
BEGIN {
  printf "6000 x 4000 pixels, %d threads\n", '"$(nproc)"'
  printf "InvSSEmbed:   reference %.0f ms, engine %.1f ms (1 thread %.1f ms): %.1fx the reference (target 30x: %s)\n", er, e, e1, er / e, verdict(er / e >= 30)
  printf "InvSSExtract: reference %.0f ms, engine %.1f ms (1 thread %.1f ms): %.1fx the reference (target 30x: %s)\n", xr, x, x1, xr / x, verdict(xr / x >= 30)
  printf "djpeg decoding the JPEG: %d ms; InvSSEmbed: %.1f ms: the embedding takes %.2f of the decoding (target below 1: %s)\n", dj, e, e / dj, verdict(e < dj)
  printf "imprimo-cli embed, JPEG in and out (decode, payload, embed, encode): %d ms, %.1fx djpeg\n", cli, cli / dj
  printf "peak memory of imprimo-cli embed: %.0f MiB, %.2fx the 32-bit image of %.0f MiB (target below 2.5x: %s)\n", peak / 1024, peak / image, image / 1024, verdict(peak < 2.5 * image)
}'
