#!/usr/bin/env bash
# The visible watermark dialog's preview: how long one update takes after a
# change of position or intensity, and of file, for a 6000 x 4000 host and a
# 1000 x 1000 logo with alpha (target: 100 ms), beside a full VisibleEmbed of
# the same job measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake --preset release >/dev/null
cmake --build "$build" -j "$(nproc)" --target visible_bench
out=$("$build/bench/visible/visible_bench" --benchmark_filter='^(Preview|VisibleEmbed/)' --benchmark_format=json)
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.loads(sys.argv[1])["benchmarks"]}
def ms(name, key="real_time"):
    return runs[name + "/real_time"][key]
update, update1 = ms("PreviewUpdate/0"), ms("PreviewUpdate/1")
cpu1 = ms("PreviewUpdate/1", "cpu_time")
embed = ms("VisibleEmbed/0")
print(f"preview, once per dialog (survey, reduction)  {ms('PreviewPrepare'):8.1f} ms")
print(f"preview update (position, intensity)          {update:8.1f} ms (all threads), {update1:.1f} ms (one thread)")
print(f"  its work on one thread, in CPU time         {cpu1:8.1f} ms (target <= 100 ms)")
print(f"preview update after a new file (PNG decoded) {ms('PreviewNewFile'):8.1f} ms")
print(f"full VisibleEmbed of the same job             {embed:8.1f} ms")
print(f"ratio update / VisibleEmbed: {update / embed:.2f}")
PY
