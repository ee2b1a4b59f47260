#!/usr/bin/env bash
# Makes docs/report-page1.png, -page2.png...: the evidence report
# of an export (a generated picture resized to 800 pixels and marked), drawn
# from its PDF with pdftoppm at a small size for the README.
#   scripts/report-shots.sh [FOLDER]        (default docs)
# REPORT_SHOTS_NO_BUILD=1 uses the imprimo-cli already built.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}

[ -n "${REPORT_SHOTS_NO_BUILD:-}" ] || cmake --preset release >/dev/null
[ -n "${REPORT_SHOTS_NO_BUILD:-}" ] || cmake --build build/release -j 2 --target imprimo-cli >/dev/null
build=build/release
cli=$build/src/cli/imprimo-cli
# A fixed folder: its name shows in the pictures.
work=${TMPDIR:-/tmp}/imprimo-report-shot
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/exports"

mkdir -p "$work/originals"
original=$work/originals/harbour.jpg
# A 1200 x 800 picture of soft shapes, as a 24-bit BMP, then a JPEG.
python3 - "$work/picture.bmp" <<'PY'
import math, struct, sys
w, h = 1200, 800
stride = (w * 3 + 3) // 4 * 4
rows = []
for y in reversed(range(h)):
    row = bytearray(stride)
    for x in range(w):
        sky = y < 420 + 40 * math.sin(x / 90.0)
        r = 90 + 80 * math.sin(x / 150.0 + y / 300.0)
        g = 120 + 70 * math.cos(y / 120.0 - x / 400.0)
        b = 200 if sky else 110 + 60 * math.sin((x + y) / 37.0)
        row[3 * x:3 * x + 3] = bytes(int(max(0, min(255, v))) for v in (b, g, r))
    rows.append(bytes(row))
pixels = b''.join(rows)
header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(header + info + pixels)
PY
"$cli" convert --quality 92 "$work/picture.bmp" "$original" >/dev/null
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
"$cli" apply --resize 800 --watermark "$work/mark.bmp" -o "$work/exports" "$original" >/dev/null
"$cli" extract --original "$original" --watermark "$work/mark.bmp" --resize 800 \
  --report "$work/report.pdf" --case-ref "2026-017" --examiner "A. Examiner" --owner "Studio Example" \
  --found-at "https://example.org/gallery/17" --found-on 2026-01-01 "$work/exports/harbour.jpg" >/dev/null

mkdir -p "$out"
pdftoppm -png -scale-to 560 "$work/report.pdf" "$work/page"
for page in "$work"/page-*.png; do
  n=${page##*-}
  cp "$page" "$out/report-page$n"
done
ls -l "$out"/report-page*.png
