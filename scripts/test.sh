#!/usr/bin/env bash
# Installs what is missing, builds Imprimo and runs every test.
#   scripts/test.sh              release build in build/release
#   scripts/test.sh --sanitize   unit tests under ASan and UBSan in build/sanitize
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
ctest_args=()
if [ "${1:-}" = "--sanitize" ]; then
  preset=sanitize
  # The sanitizer run covers the unit tests (its preset builds no GUI); the
  # GUI tests, and the tests labelled slow, run in the release build.
  ctest_args+=(-LE "gui|slow")
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # Without the statistics of suppressions used, which would follow the
  # programs' own messages that the tests compare.
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
fi

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)" "${ctest_args[@]}"
