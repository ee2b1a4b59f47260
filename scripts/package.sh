#!/usr/bin/env bash
# Builds the release tree and makes the Debian package
# build/package/imprimo_<version>_<arch>.deb (Depends from dpkg-shlibdeps).
#   scripts/package.sh [-DOPTION=VALUE...]   extra options for the release configuration,
#                                            e.g. -DIMPRIMO_BUILD_TESTS=OFF -DIMPRIMO_BUILD_BENCH=OFF
# Check it with: lintian build/package/imprimo_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release "$@" >/dev/null
cmake --build --preset release -j "$(nproc)"
rm -f build/package/imprimo_*.deb
cpack --config build/release/CPackConfig.cmake -B "$PWD/build/package" >/dev/null
ls build/package/imprimo_*.deb
