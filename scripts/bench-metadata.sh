#!/usr/bin/env bash
# What keeping metadata costs a 24-megapixel JPEG: save with them / save
# stripped, and open turned by EXIF orientation 6 / open as stored.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
work=$(mktemp -d)
trap 'rm -rf "$work" /tmp/imprimo-bench-24mp*.jpg' EXIT
"$build/bench/image/metadata_bench" --benchmark_out="$work/out.json" --benchmark_out_format=json
/usr/bin/python3 - "$work/out.json" <<'PY'
import json, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ratio(a, b):
    return runs[a] / runs[b]
print("save with metadata / save stripped: %.3f" % ratio("BM_SaveJpeg24Mp/1/iterations:3", "BM_SaveJpeg24Mp/0/iterations:3"))
print("open turned (orientation 6) / open as stored: %.3f" % ratio("BM_LoadJpeg24Mp/6/iterations:3", "BM_LoadJpeg24Mp/1/iterations:3"))
PY
