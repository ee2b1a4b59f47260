#!/usr/bin/env bash
# TIFF, WebP, HEIC and AVIF against each library's own command-line tool at
# the same settings, side by side in one run on a generated 24 MP photo:
#   encode: imprimo-cli convert photo.png OUT against cwebp -q 90,
#           cwebp -lossless -exact, heif-enc -q 85 (HEIC), heif-enc -A -q 80
#           (AVIF), tiffcp -c zip:2 (from an uncompressed TIFF); targets:
#           time ratio at most 1.2, file size within 2 %;
#   decode: opening the file as the program does (format_decode_bench: read,
#           decode, metadata, no process start, nothing written) against the
#           tool's decode to its cheapest output: dwebp with none, tiffcp -c
#           none to an uncompressed TIFF, heif-convert to .y4m (no RGB
#           conversion) sent to /dev/null; target: time ratio at most 1.2;
# and the peak memory and time of hostile headers that declare huge images
# (refused): targets at most 1.2 GiB and 5 s each.
# Everything is written under /dev/shm when there is one: the program's
# saves are flushed to the disk (fsync) and the tools' are not, which in
# memory costs neither anything.
#   scripts/bench-formats.sh [MEGAPIXELS]   (default 24; AVIF at 24 MP takes minutes)
#   CALLGRIND=1 scripts/bench-formats.sh [MEGAPIXELS]
#     instruction counts of one run of each side (valgrind's callgrind, all
#     threads) instead of times, for a loaded machine; the HEIC and AVIF
#     encodes (many threads, minutes under valgrind) are left out: their
#     files are byte for byte the tool's (image_formats_test).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j 2 --target imprimo-cli codec_fixtures format_decode_bench >/dev/null
cli="$build/src/cli/imprimo-cli"
decoder="$build/bench/image/format_decode_bench"
callgrind=${CALLGRIND:-0}

mp=${1:-24}
width=$(awk -v mp="$mp" 'BEGIN { printf "%d", sqrt(mp * 1e6 * 3 / 2) }')
height=$((width * 2 / 3))
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT
"$build/bench/image/codec_fixtures" photo "$width" "$height" 95 "$work/photo.jpg"
"$cli" convert "$work/photo.jpg" "$work/photo.png"
"$cli" convert "$work/photo.png" "$work/deflate.tif"
tiffcp -c none "$work/deflate.tif" "$work/photo.tif"

# Wall-clock milliseconds and peak resident KiB of one run; with CALLGRIND,
# the instructions of all its threads instead of the milliseconds.
run() {
  if [ "$callgrind" = 1 ]; then
    valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null "$@" >/dev/null 2>"$work/cg" || true
    awk '/Collected :/ { n += $NF } END { print n, 0 }' "$work/cg"
    return
  fi
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/time" | awk '{ printf "%d %d\n", $1 * 1000, $2 }'
}
# Milliseconds of one opening of the file in-process (no process start).
load() {
  if [ "$callgrind" = 1 ]; then
    run "$decoder" --once "$1"
    return
  fi
  "$decoder" --once "$1" --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 && $9 == "" { printf "%d 0\n", $3 }'
}
best() { awk 'NR == 1 || $1 < m { m = $1 } END { print m }'; }
# report LABEL OURS THEIRS OURS_FILE THEIRS_FILE
report() {
  local label=$1 a=$2 b=$3 ourFile=$4 theirFile=$5 sa=0 sb=0 unit=ms scale=1
  [ -n "$ourFile" ] && sa=$(stat -c %s "$ourFile") && sb=$(stat -c %s "$theirFile")
  [ "$callgrind" = 1 ] && unit=MIr scale=1e6
  awk -v l="$label" -v a="$a" -v b="$b" -v sa="$sa" -v sb="$sb" -v u="$unit" -v k="$scale" 'BEGIN {
    r = a / b
    printf "%-34s ours %7d %s, tool %7d %s, ratio %.2f (1.2: %s)", l, a / k, u, b / k, u, r, r <= 1.2 ? "ok" : "MISSED"
    if (sb > 0) {
      d = (sa - sb) / sb * 100
      printf "; size %.2f MB vs %.2f MB, %+.1f %% (2 %%: %s)", sa / 1e6, sb / 1e6, d, (d <= 2 && d >= -2) ? "ok" : "MISSED"
    }
    printf "\n"
  }'
}
# side LABEL RUNS "OURS" "THEIRS" OURS_FILE THEIRS_FILE: the best of RUNS
# runs of each, taken in turn, and the sizes of what each wrote.
side() {
  local label=$1 runs=$2 ours=$3 theirs=$4 ourFile=$5 theirFile=$6
  [ "$callgrind" = 1 ] && runs=1
  : >"$work/a"
  : >"$work/b"
  for ((i = 0; i < runs; i++)); do
    run sh -c "$ours" >>"$work/a"
    run sh -c "$theirs" >>"$work/b"
  done
  report "$label" "$(best <"$work/a")" "$(best <"$work/b")" "$ourFile" "$theirFile"
}
# decode LABEL RUNS FILE "THEIRS": the file opened in-process against the tool.
decode() {
  local label=$1 runs=$2 file=$3 theirs=$4
  [ "$callgrind" = 1 ] && runs=1
  : >"$work/a"
  : >"$work/b"
  for ((i = 0; i < runs; i++)); do
    load "$file" >>"$work/a"
    run sh -c "$theirs" >>"$work/b"
  done
  report "$label" "$(best <"$work/a")" "$(best <"$work/b")" "" ""
}
ln -s /dev/null "$work/null.y4m"

echo "$width x $height photo ($mp MP); best of runs, the machine may be shared"
[ "$callgrind" = 1 ] && echo "instructions (millions) of one run of each side, under callgrind"
side "TIFF encode (Deflate, predictor 2)" 2 "'$cli' convert '$work/photo.tif' '$work/ours.tif'" \
  "tiffcp -c zip:2 '$work/photo.tif' '$work/theirs.tif'" "$work/ours.tif" "$work/theirs.tif"
decode "TIFF decode" 3 "$work/theirs.tif" "tiffcp -c none '$work/theirs.tif' '$work/plain.tif'"
side "WebP encode q90" 2 "'$cli' convert '$work/photo.png' '$work/ours.webp'" \
  "cwebp -quiet -q 90 '$work/photo.png' -o '$work/theirs.webp'" "$work/ours.webp" "$work/theirs.webp"
side "WebP encode lossless" 1 "'$cli' convert --lossless '$work/photo.png' '$work/ours-ll.webp'" \
  "cwebp -quiet -lossless -exact '$work/photo.png' -o '$work/theirs-ll.webp'" "$work/ours-ll.webp" "$work/theirs-ll.webp"
decode "WebP decode" 3 "$work/theirs.webp" "dwebp -quiet '$work/theirs.webp'"
if [ "$callgrind" != 1 ]; then
  side "HEIC encode q85" 1 "'$cli' convert '$work/photo.png' '$work/ours.heic'" \
    "heif-enc -q 85 '$work/photo.png' -o '$work/theirs.heic'" "$work/ours.heic" "$work/theirs.heic"
else
  heif-enc -q 85 "$work/photo.png" -o "$work/theirs.heic" >/dev/null
fi
decode "HEIC decode" 3 "$work/theirs.heic" "heif-convert '$work/theirs.heic' '$work/null.y4m'"
if [ "$callgrind" != 1 ]; then
  side "AVIF encode q80" 1 "'$cli' convert '$work/photo.png' '$work/ours.avif'" \
    "heif-enc -A -q 80 '$work/photo.png' -o '$work/theirs.avif'" "$work/ours.avif" "$work/theirs.avif"
else
  heif-enc -A -q 80 "$work/photo.png" -o "$work/theirs.avif" >/dev/null
fi
decode "AVIF decode" 3 "$work/theirs.avif" "heif-convert '$work/theirs.avif' '$work/null.y4m'"

# Hostile headers: a TIFF of 70000 x 70000 with one strip of data, a lossless
# WebP of 16383 x 16383 (the most WebP can state; a whole file, so that
# libwebp reads it and our size rule refuses it), a HEIC and an AVIF whose ispe says
# 60000 x 60000 (patched into small sound files).
python3 - "$work" <<'EOF'
import struct, sys
work = sys.argv[1]
# Little-endian TIFF, one IFD: width, length, bps 8, compression 8, RGB,
# strip offsets, spp 3, rows per strip 1, strip byte counts.
entries = [(256, 4, 1, 70000), (257, 4, 1, 70000), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 2),
           (273, 4, 1, 200), (277, 3, 1, 3), (278, 4, 1, 1), (279, 4, 1, 16)]
ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + b"\0\0\0\0"
data = b"II*\0" + struct.pack("<I", 8) + ifd
open(f"{work}/huge.tif", "wb").write(data + b"\0" * (216 - len(data)))
# VP8L: signature, then width - 1 and height - 1 in 14 bits each (16382).
open(f"{work}/huge.webp", "wb").write(b"RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\xfe\xbf\xff\x0f" + b"\0" * 9)
for ext in ("heic", "avif"):
    b = bytearray(open(f"{work}/theirs.{ext}", "rb").read())
    at = b.find(b"ispe")
    b[at + 8:at + 16] = struct.pack(">II", 60000, 60000)
    open(f"{work}/huge.{ext}", "wb").write(b)
EOF
for f in huge.tif huge.webp huge.heic huge.avif; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$cli" convert "$work/$f" "$work/out.bmp" >/dev/null 2>"$work/err" || true
  read -r seconds kib < <(tail -n 1 "$work/time")
  awk -v f="$f" -v s="$seconds" -v k="$kib" -v why="$(head -n1 "$work/err" | sed 's/^imprimo-cli: [^:]*: //')" 'BEGIN {
    printf "%-12s refused in %.2f s, peak %d MiB (1.2 GiB, 5 s: %s): %s\n", f, s, k / 1024,
      (k <= 1.2 * 1024 * 1024 && s <= 5) ? "ok" : "MISSED", why }'
done
