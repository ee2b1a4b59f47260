#!/usr/bin/env bash
# The batch dialog (File > Export Watermarked) against `imprimo-cli apply`
# on the same shoot of 24 MP JPEGs (6000 x 4000) with one preset: the
# invisible mark and a tiled text mark, JPEG quality 90 out, two files at a
# time (target: the dialog within 5 % of the command line's time). The
# outputs of the two must be byte for byte the same.
#   scripts/bench-batch-dialog.sh [FILES]    (default 40 files)
# The two run alternately, three times each; each time is the median of
# its three. The dialog's time runs from Start to its summary; the command
# line's is the whole process.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-40}

bash scripts/install-deps.sh

build=build/release
[ -d "$build" ] || cmake --preset release >/dev/null
cmake --build "$build" -j 2 --target spread_bench imprimo-cli batchdialog_bench >/dev/null
cli=$(realpath "$build/src/cli/imprimo-cli")
dialog=$(realpath "$build/bench/app/batchdialog_bench")
bench="$build/bench/spread/spread_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/shoot" "$work/home"
"$bench" --write-photo "$work/photo.jpg"
"$bench" --write-mark "$work/mark.bmp"
for i in $(seq -w 1 "$count"); do cp "$work/photo.jpg" "$work/shoot/img$i.jpg"; done
export HOME=$work/home IMPRIMO_KEY=bench-key-2026
# The one preset both read; its file names are relative to its folder.
cat >"$work/bench.preset" <<'EOF'
# invisible mark and a tiled text mark, JPEG quality 90, two at a time
--watermark mark.bmp
--text (c) 2026 Studio North
--tile
--angle 30
--spacing 5%
--intensity 30
--quality 90
--jobs 2
EOF

# Each run empties its output folder first (and waits for the writes of
# the run before, so that neither pays for the other's), and adds its wall-clock
# milliseconds to its list, and its processor time (user + system, ms) to
# the list of cpu.NAME: on a shared machine it is the steadier of the two.
clis=() dialogs=() loads=()
cpu_of() { awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$work/time" >>"$work/cpu.$1"; }
run_cli() {
  rm -rf "$work/out-cli" && mkdir "$work/out-cli" && sync
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%U %S" -o "$work/time" \
    "$cli" apply --preset "$work/bench.preset" -o "$work/out-cli" "$work/shoot" >/dev/null
  end=$(date +%s%N)
  clis+=($(( (end - start) / 1000000 )))
  cpu_of cli
}
run_dialog() {
  rm -rf "$work/out-dialog" && mkdir "$work/out-dialog" && sync
  # Qt's notes about the offscreen platform are noise unless it fails.
  if ! QT_QPA_PLATFORM=offscreen /usr/bin/time -f "%U %S" -o "$work/time" \
    "$dialog" "$work/bench.preset" "$work/out-dialog" "$work/shoot" >"$work/dialog.out" 2>"$work/dialog.err"; then
    cat "$work/time" >>"$work/dialog.err"
    cat "$work/dialog.out" "$work/dialog.err" >&2
    exit 1
  fi
  cpu_of dialog
  dialogs+=($(sed -n 's/^dialog \([0-9]*\) ms$/\1/p' "$work/dialog.out"))
}
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

loads+=("before: $(uptime | sed 's/.*load average: //')")
for i in 1 2 3; do
  run_cli
  run_dialog
  loads+=("pair $i: $(uptime | sed 's/.*load average: //')")
done
c=$(median "${clis[@]}")
d=$(median "${dialogs[@]}")
cc=$(median $(cat "$work/cpu.cli"))
dc=$(median $(cat "$work/cpu.dialog"))

identical=yes
(cd "$work/out-cli" && find . -type f | sort) >"$work/cli.list"
(cd "$work/out-dialog" && find . -type f | sort) >"$work/dialog.list"
if ! cmp -s "$work/cli.list" "$work/dialog.list" || [ "$(wc -l <"$work/cli.list")" -ne "$count" ]; then
  identical="NO (the files written differ)"
else
  while read -r f; do
    cmp -s "$work/out-cli/$f" "$work/out-dialog/$f" || { identical="NO ($f differs)"; break; }
  done <"$work/cli.list"
fi

awk -v n="$count" -v c="$c" -v d="$d" -v cc="$cc" -v dc="$dc" -v cs="${clis[*]}" -v ds="${dialogs[*]}" -v same="$identical" '
BEGIN {
  printf "%d JPEGs of 6000 x 4000, invisible + tiled text mark, quality 90, 2 at a time (median of 3, alternated; %d cores)\n", n, '"$(nproc)"'
  printf "imprimo-cli apply --preset:        %6d ms   (runs: %s)\n", c, cs
  printf "batch dialog, Start to summary:    %6d ms   (runs: %s)\n", d, ds
  printf "dialog / command line: %.3f (target within 5 %%: %s)\n", d / c, d <= 1.05 * c ? "ok" : "MISSED"
  printf "processor time (whole processes): command line %d ms, dialog %d ms, ratio %.3f\n", cc, dc, dc / cc
  printf "outputs byte-identical: %s\n", same
}'
sed -n 's/^set-up/the dialog'"'"'s own part, last run: set-up/p' "$work/dialog.out"
printf 'load average (1, 5, 15 min) %s\n' "${loads[@]}"
[ "$identical" = yes ]
