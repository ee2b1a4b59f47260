#!/usr/bin/env bash
# Makes docs/report-page1.png, -page2.png and -page3.png: the evidence report
# of an export (a generated photo resized to 1200 pixels and marked), drawn
# from its PDF with pdftoppm at a small size for the README.
#   scripts/report-shots.sh [FOLDER]        (default docs)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}

cmake --preset release >/dev/null
cmake --build build/release -j 2 --target catalog_bench imprimo-cli >/dev/null
build=build/release
cli=$build/src/cli/imprimo-cli
# A fixed folder: its name shows in the pictures.
work=${TMPDIR:-/tmp}/imprimo-report-shot
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/exports"

"$build/bench/catalog/catalog_bench" photos 1 2400 1600 "$work/originals" >/dev/null
original=$work/originals/photo00000.jpg
# A 24 x 16 1-bit watermark.
python3 - "$work/mark.bmp" <<'PY'
import struct, sys
w, h = 24, 16
stride = (w + 31) // 32 * 4
rows = []
for y in reversed(range(h)):
    data = bytearray(stride)
    for x in range(w):
        if (x * y + x) % 3 == 0:
            data[x // 8] |= 0x80 >> (x % 8)
    rows.append(bytes(data))
pixels = b''.join(rows)
header = struct.pack('<2sIHHI', b'BM', 62 + len(pixels), 0, 0, 62)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 1, 0, len(pixels), 2835, 2835, 2, 0)
open(sys.argv[1], 'wb').write(header + info + b'\0\0\0\0\xff\xff\xff\0' + pixels)
PY
export IMPRIMO_KEY=report-shot-key SOURCE_DATE_EPOCH=1767225600 QT_QPA_PLATFORM=offscreen
"$cli" apply --resize 1200 --watermark "$work/mark.bmp" -o "$work/exports" "$original" >/dev/null
"$cli" extract --original "$original" --watermark "$work/mark.bmp" --resize 1200 \
  --report "$work/report.pdf" --case-ref "2026-017" --examiner "A. Examiner" --owner "Studio Example" \
  --found-at "https://example.org/gallery/17" --found-on 2026-01-01 "$work/exports/photo00000.jpg" >/dev/null

mkdir -p "$out"
pdftoppm -png -scale-to 560 "$work/report.pdf" "$work/page"
for n in 1 2 3; do
  cp "$work/page-$n.png" "$out/report-page$n.png"
done
ls -l "$out"/report-page*.png
