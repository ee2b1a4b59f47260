#!/usr/bin/env bash
# Fuzzes the image decoders for the given time (default 300 s) with
# libFuzzer, starting from seeds of every format (the bombs included), then
# the metadata blocks alone, the preset parser and the opening of a damaged
# catalog each for a fifth of that time, and reports executions, coverage
# and crashes. With target names after the time (decoders, metadata,
# preset, catalog), only those run, each for the whole time. Inputs go up to 1 MiB (a metadata bomb fits in less), and a run
# over 1229 MB of memory counts as a crash: the decoders' bound is 1 GiB.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Needs clang and libclang-rt-14-dev. Crashes land in build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift $(( $# > 0 ? 1 : 0 ))
only=" $* "
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j 2 --target load_fuzz metadata_fuzz preset_fuzz catalog_fuzz fuzz_seeds >/dev/null
mkdir -p build/fuzz/corpus build/fuzz/metadata-corpus build/fuzz/preset-corpus build/fuzz/catalog-corpus \
  build/fuzz/crashes
# The seeds are written by encoders, and x265 keeps one table for the life
# of the process.
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp} build/fuzz/tests/fuzz/fuzz_seeds build/fuzz/corpus \
  build/fuzz/preset-corpus build/fuzz/catalog-corpus
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=0}
crashes_before=$(find build/fuzz/crashes -type f | wc -l)
status=0
# run NAME TARGET CORPUS SECONDS: one libFuzzer run, its figures on one line.
run() {
  local name=$1 target=$2 corpus=$3 time=$4 log=build/fuzz/last-run-$1.log
  build/fuzz/tests/fuzz/"$target" -max_total_time="$time" -rss_limit_mb=1229 -max_len=1048576 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/crashes/ "$corpus" >"$log" 2>&1 || status=$?
  local runs coverage
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
  echo "fuzzed $name ${time} s: ${runs:-?} executions, ${coverage:-coverage unknown}," \
    "corpus $(find "$corpus" -type f | wc -l) files (log: $log)"
  if [ "$status" -ne 0 ]; then
    grep -m 5 -E 'ERROR|SUMMARY|Test unit written' "$log" || true
  fi
}
fifth=$(( (seconds + 4) / 5 ))
for spec in "decoders load_fuzz corpus $seconds" "metadata metadata_fuzz metadata-corpus $fifth" \
    "preset preset_fuzz preset-corpus $fifth" "catalog catalog_fuzz catalog-corpus $fifth"; do
  read -r name target corpus time <<<"$spec"
  if [ "$only" = "  " ]; then
    run "$name" "$target" "build/fuzz/$corpus" "$time"
  elif [[ "$only" == *" $name "* ]]; then
    run "$name" "$target" "build/fuzz/$corpus" "$seconds"
  fi
done
crashes=$(( $(find build/fuzz/crashes -type f | wc -l) - crashes_before ))
echo "${crashes} new crash files"
if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
  exit 1
fi
