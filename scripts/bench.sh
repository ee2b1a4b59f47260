#!/usr/bin/env bash
# Builds the release tree and runs every benchmark script (scripts/bench-*.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
status=0
for script in scripts/bench-*.sh; do
  [ -e "$script" ] || continue
  echo "== $script"
  bash "$script" || status=1
done
exit $status
