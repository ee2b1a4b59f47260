#!/usr/bin/env bash
# Decoding a 24-megapixel PNG: the raster image's decoder against the path
# it replaced (a silent libpng pass, then Qt's reader), measured in one run.
# Target: ratio at most 0.6.
#   scripts/bench-decode.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target png_decode_bench >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/image/png_decode_bench" --benchmark_out="$json" --benchmark_out_format=json
/usr/bin/python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
before, now = runs["BM_DecodePng24MpBefore"], runs["BM_DecodePng24Mp"]
print(f"24 MP PNG decode: {now:.0f} ms, before {before:.0f} ms, ratio {now / before:.2f} (target <= 0.6)")
PY
