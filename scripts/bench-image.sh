#!/usr/bin/env bash
# Opening a 100-megapixel photo, and refusing a 60000 x 60000 header: time
# and peak memory of the whole command.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
"$build/bench/image/image_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A PNG whose header claims 60000 x 60000 pixels and holds almost nothing.
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\xea\x60\x00\x00\xea\x60\x08\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00IEND\xaeB`\x82' > "$work/huge.png"
/usr/bin/time -f "%e %M" -o "$work/time" "$build/src/cli/imprimo-cli" convert "$work/huge.png" "$work/out.bmp" || true
read -r seconds kilobytes < <(tail -n 1 "$work/time")
echo "refusing a 60000 x 60000 PNG header: ${seconds} s, peak memory $((kilobytes / 1024)) MB"
