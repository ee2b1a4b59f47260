#!/usr/bin/env bash
# Fuzzes the image decoders for a while (default 300 s) with libFuzzer.
#   scripts/fuzz.sh [SECONDS]
# Needs clang and libclang-rt-14-dev. Crashes land in build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j 2 --target load_fuzz fuzz_seeds
mkdir -p build/fuzz/corpus build/fuzz/crashes
build/fuzz/tests/fuzz/fuzz_seeds build/fuzz/corpus
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=0}
build/fuzz/tests/fuzz/load_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix=build/fuzz/crashes/ build/fuzz/corpus
