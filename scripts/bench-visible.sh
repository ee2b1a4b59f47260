#!/usr/bin/env bash
# Visible watermark benchmarks: VisibleEmbed against the straightforward
# implementation, `imprimo-cli visible` against ImageMagick's composite on
# the same job (6000 x 4000 host, 1000 x 1000 logo at "Middle Center"), and a
# tiled text mark (20 % of the width, turned 30 degrees, over the whole photo)
# against one centred copy of the same mark, end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ! -x /usr/bin/composite ] || [ ! -x /usr/bin/convert ] || ! command -v python3 >/dev/null 2>&1; then
  echo "installing imagemagick and python3 for the comparison"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq imagemagick python3 >/dev/null
fi
# ImageMagick's own convert, whatever else PATH offers under that name.
convert=/usr/bin/convert
cmake --preset release >/dev/null
cmake --build "$build" -j "$(nproc)" --target visible_bench imprimo-cli

work="$build/bench/visible/data"
mkdir -p "$work"
if [ ! -s "$work/host.jpg" ] || [ ! -s "$work/logo.png" ]; then
  echo "making the test images"
  "$convert" -seed 4 -size 6000x4000 plasma:fractal -quality 90 "$work/host.jpg"
  "$convert" -seed 5 -size 1000x1000 gradient:navy-gold -fill white -pointsize 160 \
    -gravity center -annotate 0 Imprimo "$work/logo.png"
fi

python3 - "$build" "$work" <<'PY'
import json, subprocess, sys, time
build, work = sys.argv[1], sys.argv[2]

out = subprocess.run([f"{build}/bench/visible/visible_bench",
                      "--benchmark_filter=^VisibleEmbed", "--benchmark_format=json"],
                     check=True, capture_output=True, text=True).stdout
times = {"/".join(b["run_name"].split("/")[:2]): b["real_time"] for b in json.loads(out)["benchmarks"]}
fast, single = times["VisibleEmbed/0"], times["VisibleEmbed/1"]
slow = times["VisibleEmbedReference/1"]
print(f"VisibleEmbed            {fast:9.1f} ms (all threads), {single:.1f} ms (one thread)")
print(f"straightforward         {slow:9.1f} ms")
print(f"ratio straightforward / VisibleEmbed: {slow / fast:.1f}x (target >= 20x); "
      f"one thread against one thread: {slow / single:.1f}x")

def best(cmd, runs=3):
    spans = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        spans.append(time.perf_counter() - start)
    return min(spans)

imprimo = best([f"{build}/src/cli/imprimo-cli", "visible", "--watermark", f"{work}/logo.png",
                "--position", "Middle Center", "--intensity", "50",
                f"{work}/host.jpg", f"{work}/out-imprimo.jpg"])
magick = best(["/usr/bin/composite", "-dissolve", "50", "-gravity", "center", f"{work}/logo.png",
               f"{work}/host.jpg", f"{work}/out-magick.jpg"])
print(f"imprimo-cli visible     {imprimo * 1000:9.1f} ms (best of 3)")
print(f"composite -dissolve 50  {magick * 1000:9.1f} ms (best of 3)")
print(f"ratio composite / imprimo-cli: {magick / imprimo:.2f}x (target > 1x)")

cli = f"{build}/src/cli/imprimo-cli"
text = ["--text", "\u00a9 2026 Imprimo", "--scale", "20%", "--intensity", "50"]
tiled = best([cli, "visible", *text, "--angle", "30", "--tile", "--spacing", "2%",
              f"{work}/host.jpg", f"{work}/out-tiled.jpg"])
single = best([cli, "visible", *text, "--position", "Middle Center",
               f"{work}/host.jpg", f"{work}/out-single.jpg"])
logo = best([cli, "visible", "--watermark", f"{work}/logo.png", "--scale", "20%",
             "--position", "Middle Center", "--intensity", "50",
             f"{work}/host.jpg", f"{work}/out-logo.jpg"])
print(f"tiled text, 20 %, 30 deg  {tiled * 1000:9.1f} ms (best of 3)")
print(f"one centred text, 20 %    {single * 1000:9.1f} ms (best of 3)")
print(f"one centred logo, 20 %    {logo * 1000:9.1f} ms (best of 3)")
print(f"ratio tiled / one centred text: {tiled / single:.2f}x (target <= 1.5x); "
      f"tiled / one centred logo: {tiled / logo:.2f}x")
PY
