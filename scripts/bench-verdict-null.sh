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
# PAYLOADS: wrong payloads read per copy of the detection table (default
# 10). PICTURES: names from the list below (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
payloads=${1:-10}
shift || true

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j 2 --target verdict_table >/dev/null

cache=${XDG_CACHE_HOME:-$HOME/.cache}/imprimo-wallpapers
mkdir -p "$cache"
packages=(plasma-workspace-wallpapers mate-backgrounds gnome-backgrounds ukui-wallpapers lxqt-themes
  sway-backgrounds lomiri-wallpapers-16.04 lomiri-wallpapers-20.04)
(
  cd "$cache"
  for package in "${packages[@]}"; do
    ls "$package"_*.deb >/dev/null 2>&1 || apt-get download "$package" >/dev/null
    [ -e "unpacked-$package" ] || { dpkg-deb -x "$package"_*.deb all && touch "unpacked-$package"; }
  done
)
root=$cache/all

# The detection table: the photographs of 12-24 MP in Debian 12's wallpaper
# packages (Ubuntu Touch's, packaged as lomiri-wallpapers), and the two
# large pictures beside them (a photographed paint pattern, a sea and sky
# composition).
declare -A pictures=(
  [Kleiber]=usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg
  [seeding]=usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg
  [Dragonfly]=usr/share/backgrounds/Dragonfly_by_Bolly.jpg
  [sunset]=usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg
  [Painting-Colors]=usr/share/backgrounds/Painting-Colors_by__herobrine7gamer.jpg
  [Infinite-Sea]=usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg
)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(Kleiber seeding Dragonfly sunset Painting-Colors Infinite-Sea)
files=()
for name in "${names[@]}"; do
  files+=("$root/${pictures[$name]}")
done

# The null study: every distinct picture of 2-24 MP in those packages, photos
# and drawings, once each (a wallpaper's largest size; its dark variant
# counts as a picture of its own). NULL_PICTURES=0 leaves the study out.
list=$cache/null-pictures.txt
python3 - "$root" >"$list" <<'PY'
import os, re, struct, sys
root = sys.argv[1]

def size(path):
    with open(path, 'rb') as f:
        head = f.read(32)
        if head[:8] == b'\x89PNG\r\n\x1a\n':
            return struct.unpack('>II', head[16:24])
        if head[:2] == b'\xff\xd8':
            f.seek(2)
            while True:
                marker = f.read(2)
                if len(marker) < 2 or marker[0] != 0xff:
                    return None
                length = struct.unpack('>H', f.read(2))[0]
                if marker[1] in (0xc0, 0xc1, 0xc2):
                    h, w = struct.unpack('>xHH', f.read(5))
                    return w, h
                f.seek(length - 2, 1)
    return None

best = {}
for folder, _, files in os.walk(root):
    for name in files:
        path = os.path.join(folder, name)
        if os.path.islink(path) or not re.search(r'\.(jpe?g|png)$', name, re.I):
            continue
        wh = size(path)
        if not wh or not 2_000_000 <= wh[0] * wh[1] <= 24_500_000:
            continue
        m = re.search(r'/wallpapers/([^/]+)/contents/(images(?:_dark)?)/', path)
        key = m.group(1) + '/' + m.group(2) if m else re.sub(r'_\d+x\d+(?=\.)', '', path)
        if key not in best or wh[0] * wh[1] > best[key][0]:
            best[key] = (wh[0] * wh[1], path)
for key in sorted(best):
    print(best[key][1])
PY
null=()
if [ "${NULL_PICTURES:-}" != 0 ]; then
  echo "null study: $(wc -l <"$list") distinct pictures" >&2
  null=(--null "$list")
fi
"$build/bench/spread/verdict_table" --payloads "$payloads" "${null[@]}" "${files[@]}"
