#!/usr/bin/env bash
# Makes the README's pictures of the Watermark dialogs, of the verdict and of
# the desktop (a photo zoomed to fit, the Undo menu), of a tiled text mark and
# of File > Export Watermarked:
# builds imprimo_dialog_shots and runs it on the offscreen platform, which
# drives the real commands on generated images and writes docs/dialog-*.png
# docs/desktop-*.png, docs/visible-tiled.png and docs/dialog-export.png.
#   scripts/dialog-shots.sh [OUTPUT_DIR]     (default: docs)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs}
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j 2 --target imprimo_dialog_shots
QT_QPA_PLATFORM=offscreen QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-/usr/share/fonts/truetype/dejavu} \
  build/release/tests/app/imprimo_dialog_shots "$out"
ls -l "$out"/dialog-*.png "$out"/desktop-*.png "$out"/visible-tiled.png
