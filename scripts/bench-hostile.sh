#!/usr/bin/env bash
# Peak memory and time of imprimo-cli on the worst hostile files: JPEG
# headers claiming 16384 x 16384 pixels (progressive CMYK, no scan data),
# a JPEG of 2,800 scans, and embedding into a 16384 x 16384 palette PNG
# (with converting the same file for comparison); metadata bombs (a
# shared-value EXIF block, XMP packets of 20,000 and 80,000 properties), a
# 16-bit RGBA PNG bomb, a 10,000-letter text mark, and the tiling bound;
# the newer formats' bombs (WebP canvases of 16384 x 10922, animated and
# lossless, also two at once in a catalog add; a TIFF Deflate bomb of
# 16384 x 10000; a HEIF of 2,000 overlapping Exif items; a HEIC declaring
# 105 MP), a catalogued original and a preset that are /dev/zero, and
# extract --align of a 16384 x 16384 suspect.
# Targets: metadata at most 200 MB and 1 s; a tiled 16-pixel logo at most
# 3 x one full-frame blend of the same photo; every other case peak at most
# 1.2 GiB and 5 s.
#   scripts/bench-hostile.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target imprimo-cli hostile_fixtures >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/image/hostile_fixtures" "$work"
cli="$build/src/cli/imprimo-cli"

# measure LABEL COMMAND...: wall time, peak resident memory, exit status.
measure() {
  local label=$1
  shift
  local status=0
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || status=$?
  read -r seconds kilobytes < <(tail -n 1 "$work/time")
  printf '%-44s %6.2f s  %7d MiB  exit %d  %s\n' "$label" "$seconds" $((kilobytes / 1024)) "$status" \
    "$(grep -v '^Command exited' "$work/stderr" | head -n 1 | sed 's/^imprimo-cli: [^:]*: //')"
}

printf '%-44s %8s  %11s\n' "command" "time" "peak"
for f in cmyk-16384-progressive noscan-16384-baseline noscan-16384-progressive \
         noscan-12288-progressive-grey scans-2800; do
  measure "convert $f.jpg" "$cli" convert "$work/$f.jpg" "$work/out.bmp"
  measure "embed $f.jpg" env IMPRIMO_KEY=bench-hostile-key \
    "$cli" embed --watermark "$work/mark.bmp" "$work/$f.jpg" "$work/out.png"
done
measure "convert palette-16384.png" "$cli" convert "$work/palette-16384.png" "$work/out.png"
measure "embed palette-16384.png" env IMPRIMO_KEY=bench-hostile-key \
  "$cli" embed --watermark "$work/mark.bmp" "$work/palette-16384.png" "$work/out.png"
measure "visible palette-16384.png (8192² logo)" "$cli" visible --watermark "$work/logo-8192.png" \
  --intensity 50 --position middle-center "$work/palette-16384.png" "$work/out.png"

# Metadata bombs: read and written again (convert PNG -> PNG and -> JPEG).
for f in exif-shared-value xmp-20k xmp-80k; do
  measure "convert $f.png (metadata)" "$cli" convert "$work/$f.png" "$work/out.png"
  measure "convert $f.png -> jpg (metadata)" "$cli" convert "$work/$f.png" "$work/out.jpg"
done
measure "convert rgba16-11585.png" "$cli" convert "$work/rgba16-11585.png" "$work/out.png"

# The newer formats' bombs, read as a conversion and as a catalog add.
for f in anim-16384x10922.webp lossless-16384x10922.webp deflate-16384x10000.tif exif-items-2000x32.heic \
         declared-10240.heic; do
  measure "convert $f" "$cli" convert "$work/$f" "$work/out.png"
done
cp "$work/anim-16384x10922.webp" "$work/anim-twice.webp"
measure "catalog add of two anim-16384x10922.webp" "$cli" catalog add --catalog "$work/bombs.db" \
  "$work/anim-16384x10922.webp" "$work/anim-twice.webp"
measure "catalog add deflate-16384x10000.tif" "$cli" catalog add --catalog "$work/bombs.db" \
  "$work/deflate-16384x10000.tif"
# Files read besides the inputs: a catalogued original become /dev/zero, a
# preset that is /dev/zero.
cp "$work/photo-24mp.jpg" "$work/original.jpg"
"$cli" catalog add --catalog "$work/zero.db" "$work/original.jpg" >/dev/null
ln -sf /dev/zero "$work/original.jpg"
measure "identify, the original a link to /dev/zero" "$cli" identify --catalog "$work/zero.db" "$work/photo-24mp.jpg"
measure "apply --preset /dev/zero" "$cli" apply --preset /dev/zero -o "$work" "$work/photo-24mp.jpg"
measure "extract --align, 16384² suspect" env IMPRIMO_KEY=bench-hostile-key "$cli" extract --align \
  --original "$work/palette-16384.png" --watermark "$work/mark.bmp" "$work/palette-16384.png"
measure "visible 10,000-letter text on 24 MP" "$cli" visible --text "$(printf 'W%.0s' $(seq 10000))" \
  "$work/photo-24mp.jpg" "$work/out.jpg"
measure "visible 1-pixel tiles (refused)" "$cli" visible --watermark "$work/logo-16.png" --scale 0.0001% \
  --tile "$work/photo-24mp.jpg" "$work/out.jpg"
# The tiling bound: the smallest tile a photo may take against one blend of
# the whole frame, both with the same decode and encode.
measure "visible full-frame logo on 24 MP" "$cli" visible --watermark "$work/logo-full.png" --intensity 50 \
  "$work/photo-24mp.jpg" "$work/out.jpg"
full=$seconds
measure "visible 16-pixel tiles on 24 MP (10,000 max)" "$cli" visible --watermark "$work/logo-16.png" \
  --scale 0.85% --tile --intensity 50 "$work/photo-24mp.jpg" "$work/out.jpg"
echo "tiling / full-frame blend: $(awk -v t="$seconds" -v f="$full" 'BEGIN { printf "%.2f", t / f }') (target at most 3)"
