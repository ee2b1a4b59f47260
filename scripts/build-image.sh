#!/usr/bin/env bash
# Builds the container image imprimo:<version> from Containerfile with podman
# (or docker) and runs its --version; without a working one (none installed,
# or a docker client without a daemon) it says so and skips, successfully.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=$(command -v podman || command -v docker || true)
if [[ -z $tool ]]; then
  echo "build-image: skipped: neither podman nor docker is installed"
  exit 0
fi
if ! "$tool" info >/dev/null 2>&1; then
  echo "build-image: skipped: $tool is installed but cannot build here ($tool info fails)"
  exit 0
fi
version=$(sed -n 's/^project(Imprimo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
"$tool" build -t "imprimo:$version" -f Containerfile .
"$tool" run --rm "imprimo:$version" --version
