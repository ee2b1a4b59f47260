#!/usr/bin/env bash
# Throughput of `imprimo-cli apply` on a shoot of 24 MP JPEGs (6000 x 4000),
# two files at a time, JPEG quality 90 out, against GNU parallel -j2 of
# `djpeg | cjpeg -quality 90 -optimize -sample 1x1` over the same files:
#   - the invisible mark alone (target: at most 1.1 times the baseline),
#     through `apply` and through `embed -o DIR`;
#   - the invisible mark and a tiled text mark (ratio, and the text's cost
#     per file);
#   - what reading each written file back to verify its mark costs (apply
#     beside apply --no-mark-check; goal: at most 10 % of the export);
# and the peak memory of one job (target: under 2.5 times the decoded image).
#   scripts/bench-export.sh [FILES]    (default 40 files)
# Each time is the median of three runs; the machine may be shared, so
# quote the ratios of one run together.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-40}

bash scripts/install-deps.sh

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j 2 --target spread_bench imprimo-cli >/dev/null
cli=$(realpath "$build/src/cli/imprimo-cli")
bench="$build/bench/spread/spread_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/shoot" "$work/out" "$work/home"
"$bench" --write-photo "$work/photo.jpg"
"$bench" --write-mark "$work/mark.bmp"
for i in $(seq -w 1 "$count"); do cp "$work/photo.jpg" "$work/shoot/img$i.jpg"; done
# GNU parallel asks once per user to be cited; a benchmark is not a publication.
mkdir -p "$work/home/.parallel" && touch "$work/home/.parallel/will-cite"
export HOME=$work/home IMPRIMO_KEY=bench-key-2026

# Median wall-clock milliseconds of three runs of the command, the output
# folder emptied before each; the largest resident size (KiB) to $work/peak
# and the median processor time (user + system, ms, children included) to
# $work/cpu.NAME: on a shared machine it is the steadier of the two.
median_of_three() {
  local name=$1
  shift
  local times=() cpus=() peak=0
  for _ in 1 2 3; do
    rm -rf "$work/out" && mkdir "$work/out"
    local start end kib
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/rss" "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
    read -r kib user sys < <(tail -n 1 "$work/rss")
    cpus+=($(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }'))
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  echo "$peak" >"$work/peak"
  printf '%s\n' "${cpus[@]}" | sort -n | sed -n 2p >"$work/cpu.$name"
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

files=("$work"/shoot/*.jpg)
# One untimed pass first: whichever command runs first on a fresh machine
# also pays for the files' first reading and for memory the system has not
# handed out before.
parallel -j2 "djpeg {} | cjpeg -quality 90 -optimize -sample 1x1 > $work/out/{/}" ::: "${files[@]}"
baseline=$(median_of_three baseline parallel -j2 "djpeg {} | cjpeg -quality 90 -optimize -sample 1x1 > $work/out/{/}" ::: "${files[@]}")
embed=$(median_of_three embed "$cli" embed --jobs 2 --quality 90 --watermark "$work/mark.bmp" -o "$work/out" "${files[@]}")
invisible=$(median_of_three invisible "$cli" apply --jobs 2 --quality 90 --watermark "$work/mark.bmp" -o "$work/out" "$work/shoot")
unchecked=$(median_of_three unchecked "$cli" apply --jobs 2 --quality 90 --no-mark-check --watermark "$work/mark.bmp" -o "$work/out" "$work/shoot")
both=$(median_of_three both "$cli" apply --jobs 2 --quality 90 --watermark "$work/mark.bmp" \
  --text "(c) 2026 Studio North" --tile --angle 30 --spacing 5% --intensity 30 -o "$work/out" "$work/shoot")
# One job on one file: the memory one job takes.
mkdir -p "$work/one" && cp "$work/shoot/img$(seq -w 1 "$count" | head -n 1).jpg" "$work/one/"
median_of_three one "$cli" apply --jobs 1 --quality 90 --watermark "$work/mark.bmp" \
  --text "(c) 2026 Studio North" --tile --angle 30 --spacing 5% --intensity 30 -o "$work/out" "$work/one" >/dev/null
peakKiB=$(cat "$work/peak")
imageKiB=$(( 6000 * 4000 * 4 / 1024 ))

cpu() { cat "$work/cpu.$1"; }
awk -v uc="$(cpu unchecked)" -v u="$unchecked" -v bc="$(cpu baseline)" -v ec="$(cpu embed)" -v ic="$(cpu invisible)" -v tc="$(cpu both)" -v n="$count" -v b="$baseline" -v e="$embed" -v i="$invisible" -v t="$both" -v peak="$peakKiB" -v image="$imageKiB" '
function verdict(ok) { return ok ? "ok" : "MISSED" }
BEGIN {
  printf "%d JPEGs of 6000 x 4000, 2 at a time, quality 90 out (median of 3; %d cores)\n", n, '"$(nproc)"'
  printf "                                           wall      ratio   processor  ratio\n"
  printf "parallel -j2 djpeg | cjpeg:                %6d ms           %6d ms\n", b, bc
  printf "embed --jobs 2 -o DIR (invisible):         %6d ms  %.2fx    %6d ms  %.2fx\n", e, e / b, ec, ec / bc
  printf "apply --jobs 2, invisible mark:            %6d ms  %.2fx    %6d ms  %.2fx (target 1.1 wall: %s)\n", i, i / b, ic, ic / bc, verdict(i / b <= 1.1)
  printf "apply --jobs 2, invisible, no mark check: %6d ms  %.2fx    %6d ms  %.2fx\n", u, u / b, uc, uc / bc
  printf "the check of the written files costs %.1f %% of wall time, %.1f %% of processor time (goal 10 %%: %s)\n", 100 * (i - u) / u, 100 * (ic - uc) / uc, verdict((i - u) / u <= 0.1)
  printf "apply --jobs 2, invisible + tiled text:    %6d ms  %.2fx    %6d ms  %.2fx\n", t, t / b, tc, tc / bc
  printf "the tiled text costs %.0f ms of wall time per file (2 at a time), %.0f ms of work per file\n", (t - i) / n, 2 * (t - i) / n
  printf "peak memory of one job: %.0f MiB, %.2fx the decoded image of %.0f MiB (target below 2.5x: %s)\n", peak / 1024, peak / image, image / 1024, verdict(peak < 2.5 * image)
}'
