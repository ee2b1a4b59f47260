# Sourced by the benchmark scripts.
# best_of_three COMMAND...: the best wall-clock milliseconds of three runs of
# COMMAND, its output dropped. A run that exits non-zero (a copy not found)
# is timed all the same: the verdict is the scripts' own line.
best_of_three() {
  local best=""
  for _ in 1 2 3; do
    local start end ms
    start=$(date +%s%N)
    "$@" >/dev/null || true
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
