#!/usr/bin/env bash
# Fuzzes the image decoders for the given time (default 300 s) with
# libFuzzer, starting from seeds of every format, and reports executions,
# coverage and crashes.
#   scripts/fuzz.sh [SECONDS]
# Needs clang and libclang-rt-14-dev. Crashes land in build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j 2 --target load_fuzz fuzz_seeds >/dev/null
mkdir -p build/fuzz/corpus build/fuzz/crashes
build/fuzz/tests/fuzz/fuzz_seeds build/fuzz/corpus
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=0}
log=build/fuzz/last-run.log
crashes_before=$(find build/fuzz/crashes -type f | wc -l)
status=0
build/fuzz/tests/fuzz/load_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/crashes/ build/fuzz/corpus >"$log" 2>&1 || status=$?
crashes=$(( $(find build/fuzz/crashes -type f | wc -l) - crashes_before ))
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
echo "fuzzed ${seconds} s: ${runs:-?} executions, ${coverage:-coverage unknown}," \
  "corpus $(find build/fuzz/corpus -type f | wc -l) files, ${crashes} new crash files (log: $log)"
if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
  grep -m 5 -E 'ERROR|SUMMARY|Test unit written' "$log" || true
  exit 1
fi
