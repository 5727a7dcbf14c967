#!/usr/bin/env bash
# Long fuzzing runs: every libFuzzer target of the fuzz build, in parallel,
# for MINUTES (10 by default), each from its committed corpus in fuzz/corpus/
# into a work folder under build/fuzz/long/. Prints per target the runs,
# coverage, corpus and the crashes found (their inputs are kept beside the
# work folder). New inputs stay in the work folders; to keep the ones that
# add coverage:  build/fuzz/fuzz/fuzz_NAME -merge=1 fuzz/corpus/NAME build/fuzz/long/NAME/work
#   scripts/fuzz.sh [MINUTES]      (build folder: FUZZ_BUILD, default build/fuzz)
set -uo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
build=${FUZZ_BUILD:-build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null && cmake --build "$build" -j "$(nproc)" >/dev/null || exit 1
root=$PWD/$build/long
pids=()
for target in "$build"/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  mkdir -p "$root/$name/work"
  ASAN_OPTIONS=detect_leaks=1 "$PWD/$target" -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$root/$name/" "$root/$name/work" "$PWD/fuzz/corpus/$name" \
    >"$root/$name/run.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
printf '%-16s %12s %8s %8s %8s\n' target runs cov corpus crashes
for log in "$root"/*/run.log; do
  dir=${log%/run.log}
  name=${dir##*/}
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  corpus=$(grep -oE 'corp: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  crashes=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \) | wc -l)
  printf '%-16s %12s %8s %8s %8s\n' "$name" "${runs:-?}" "${cov:-?}" "${corpus:-?}" "$crashes"
done
exit $status
