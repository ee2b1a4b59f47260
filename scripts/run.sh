#!/usr/bin/env bash
# Installs what is missing, builds Imprimo and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/src/app/imprimo "$@"
