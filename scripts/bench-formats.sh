#!/usr/bin/env bash
# TIFF, WebP, HEIC and AVIF against each library's own command-line tool at
# the same settings, side by side in one run on a generated 24 MP photo:
#   encode: imprimo-cli convert photo.png OUT against cwebp -q 90,
#           heif-enc -q 85 (HEIC), heif-enc -A -q 80 (AVIF), tiffcp -c zip:2
#           (from an uncompressed TIFF); targets: time ratio at most 1.2,
#           file size within 2 %;
#   decode: imprimo-cli convert IN out.bmp against dwebp -bmp and
#           heif-convert to .y4m (both write a raw file after decoding);
#           target: time ratio at most 1.2;
# and the peak memory and time of hostile headers that declare huge images
# (refused): targets at most 1.2 GiB and 5 s each.
#   scripts/bench-formats.sh [MEGAPIXELS]   (default 24; AVIF at 24 MP takes minutes)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j 2 --target imprimo-cli codec_fixtures >/dev/null
cli="$build/src/cli/imprimo-cli"

mp=${1:-24}
width=$(awk -v mp="$mp" 'BEGIN { printf "%d", sqrt(mp * 1e6 * 3 / 2) }')
height=$((width * 2 / 3))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/image/codec_fixtures" photo "$width" "$height" 95 "$work/photo.jpg"
"$cli" convert "$work/photo.jpg" "$work/photo.png"
"$cli" convert "$work/photo.png" "$work/deflate.tif"
tiffcp -c none "$work/deflate.tif" "$work/photo.tif"

# Wall-clock milliseconds and peak resident KiB of one run.
run() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/time" | awk '{ printf "%d %d\n", $1 * 1000, $2 }'
}
best() { awk 'NR == 1 || $1 < m { m = $1 } END { print m }'; }
# side LABEL RUNS "OURS" "THEIRS" OURS_FILE THEIRS_FILE: the best of RUNS
# runs of each, taken in turn, and the sizes of what each wrote.
side() {
  local label=$1 runs=$2 ours=$3 theirs=$4 ourFile=$5 theirFile=$6
  : >"$work/a"
  : >"$work/b"
  for ((i = 0; i < runs; i++)); do
    run sh -c "$ours" >>"$work/a"
    run sh -c "$theirs" >>"$work/b"
  done
  local a b sa=0 sb=0
  a=$(best <"$work/a")
  b=$(best <"$work/b")
  [ -n "$ourFile" ] && sa=$(stat -c %s "$ourFile") && sb=$(stat -c %s "$theirFile")
  awk -v l="$label" -v a="$a" -v b="$b" -v sa="$sa" -v sb="$sb" 'BEGIN {
    r = a / b
    printf "%-34s ours %6d ms, tool %6d ms, ratio %.2f (1.2: %s)", l, a, b, r, r <= 1.2 ? "ok" : "MISSED"
    if (sb > 0) {
      d = (sa - sb) / sb * 100
      printf "; size %.2f MB vs %.2f MB, %+.1f %% (2 %%: %s)", sa / 1e6, sb / 1e6, d, (d <= 2 && d >= -2) ? "ok" : "MISSED"
    }
    printf "\n"
  }'
}

echo "$width x $height photo ($mp MP); best of runs, the machine may be shared"
side "TIFF encode (Deflate, predictor 2)" 2 "'$cli' convert '$work/photo.tif' '$work/ours.tif'" \
  "tiffcp -c zip:2 '$work/photo.tif' '$work/theirs.tif'" "$work/ours.tif" "$work/theirs.tif"
side "TIFF decode" 2 "'$cli' convert '$work/theirs.tif' '$work/out.bmp'" \
  "tiffcp -c none '$work/theirs.tif' '$work/plain.tif'" "" ""
side "WebP encode q90" 2 "'$cli' convert '$work/photo.png' '$work/ours.webp'" \
  "cwebp -quiet -q 90 '$work/photo.png' -o '$work/theirs.webp'" "$work/ours.webp" "$work/theirs.webp"
side "WebP encode lossless" 1 "'$cli' convert --lossless '$work/photo.png' '$work/ours-ll.webp'" \
  "cwebp -quiet -lossless -exact '$work/photo.png' -o '$work/theirs-ll.webp'" "$work/ours-ll.webp" "$work/theirs-ll.webp"
side "WebP decode" 2 "'$cli' convert '$work/theirs.webp' '$work/out.bmp'" \
  "dwebp -quiet -bmp '$work/theirs.webp' -o '$work/theirs.bmp'" "" ""
side "HEIC encode q85" 1 "'$cli' convert '$work/photo.png' '$work/ours.heic'" \
  "heif-enc -q 85 '$work/photo.png' -o '$work/theirs.heic'" "$work/ours.heic" "$work/theirs.heic"
side "HEIC decode" 2 "'$cli' convert '$work/theirs.heic' '$work/out.bmp'" \
  "heif-convert '$work/theirs.heic' '$work/theirs.y4m'" "" ""
side "AVIF encode q80" 1 "'$cli' convert '$work/photo.png' '$work/ours.avif'" \
  "heif-enc -A -q 80 '$work/photo.png' -o '$work/theirs.avif'" "$work/ours.avif" "$work/theirs.avif"
side "AVIF decode" 2 "'$cli' convert '$work/theirs.avif' '$work/out.bmp'" \
  "heif-convert '$work/theirs.avif' '$work/theirs.y4m'" "" ""

# Hostile headers: a TIFF of 70000 x 70000 with one strip of data, a lossless
# WebP header of 16384 x 16384, a HEIC and an AVIF whose ispe says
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
open(f"{work}/huge.webp", "wb").write(b"RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\xff\xff\xff\x0f" + b"\0" * 8)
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
