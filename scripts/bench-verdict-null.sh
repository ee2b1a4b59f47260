#!/usr/bin/env bash
# The verdict on real pictures: freely licensed wallpapers from Debian's
# packages (fetched with apt-get download into a cache, never committed),
# each marked, attacked as the web treats it (2048 and 1080 px JPEG q85 and
# q70, the same after a 3 degree turn, WebP, a screenshot, a 1600 px export
# re-posted at 1000 px) and verified with registration beside the
# never-marked picture under the same attack:
# 1. the detection table: the segment test alone on the original's and the
#    suspect's grids ("before"), both tests on every grid ("after"), and the
#    pooled test under each per-position summary;
# 2. the null study: never-marked copies, and marked and never-marked copies
#    read under wrong keys and other watermark images; how many are found
#    and how often the pooled probability falls below 10^-1 .. 10^-4;
# 3. the cost of the pooled test and of the ladder of grids on the 1080 px
#    q70 copies of the first two pictures.
#   scripts/bench-verdict-null.sh [PAYLOADS [PICTURES...]]
# PAYLOADS: wrong payloads read per copy (default 10). PICTURES: names from
# the list below (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
payloads=${1:-10}
shift || true

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j 2 --target verdict_table >/dev/null

cache=${XDG_CACHE_HOME:-$HOME/.cache}/imprimo-wallpapers
mkdir -p "$cache"
(
  cd "$cache"
  for package in plasma-workspace-wallpapers mate-backgrounds; do
    ls "$package"_*.deb >/dev/null 2>&1 || apt-get download "$package" >/dev/null
  done
  [ -d x ] || for deb in *.deb; do dpkg-deb -x "$deb" x; done
)

# Photographs of 4.1 MP from Plasma's wallpapers, and a 17.9 MP painting
# from MATE's: the largest real pictures in Debian 12's wallpaper packages.
declare -A pictures=(
  [BytheWater]=usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg
  [ColdRipple]=usr/share/wallpapers/ColdRipple/contents/images/2560x1600.jpg
  [ColorfulCups]=usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg
  [DarkestHour]=usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg
  [EveningGlow]=usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg
  [FallenLeaf]=usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg
  [Grey]=usr/share/wallpapers/Grey/contents/images/2560x1600.jpg
  [Kite]=usr/share/wallpapers/Kite/contents/images/2560x1600.jpg
  [OneStandsOut]=usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg
  [Path]=usr/share/wallpapers/Path/contents/images/2560x1600.jpg
  [summer_1am]=usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg
  [Elephants]=usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(Elephants BytheWater ColdRipple ColorfulCups DarkestHour EveningGlow FallenLeaf Grey Kite OneStandsOut Path summer_1am)
files=()
for name in "${names[@]}"; do
  files+=("$cache/x/${pictures[$name]}")
done
"$build/bench/spread/verdict_table" --payloads "$payloads" "${files[@]}"
