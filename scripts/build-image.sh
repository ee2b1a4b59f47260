#!/usr/bin/env bash
# Builds the container image imprimo:<version> from Containerfile with podman
# (or docker) and runs its --version. It skips, successfully and saying so,
# only when no container engine is installed: neither podman nor a docker
# daemon (a docker client alone cannot build). With an engine installed, a
# failing build or run fails the script, and CI with it.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=
if command -v podman >/dev/null; then
  tool=podman
elif command -v docker >/dev/null && { command -v dockerd >/dev/null || [ -S /var/run/docker.sock ] || [ -n "${DOCKER_HOST:-}" ]; }; then
  tool=docker
fi
if [[ -z $tool ]]; then
  if command -v docker >/dev/null; then
    echo "build-image: skipped: no container engine installed (the docker client at $(command -v docker) has no daemon, and podman is not installed)"
  else
    echo "build-image: skipped: neither podman nor docker is installed"
  fi
  exit 0
fi
version=$(sed -n 's/^project(Imprimo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
"$tool" build -t "imprimo:$version" -f Containerfile .
"$tool" run --rm "imprimo:$version" --version
