#!/usr/bin/env bash
# Runs the benchmarks of bench/ in one go, one after another, and rewrites
# README's performance table from that run: every figure a benchmark prints
# as a goal row (bench/bench_report.h) beside its goal and the peer measured
# in the same run. A benchmark that prints no goal rows is listed by its
# lines that name a goal.
#   scripts/bench.sh                 all benchmarks; README's table rewritten
#   scripts/bench.sh plot export     only these; the rows printed, README left as it is
# Each benchmark's whole output is kept in build/bench/results/NAME.txt. The
# logs the benchmarks make are kept in their folders under /tmp (see each
# benchmark; VELK_BENCH_DIR moves them).
set -euo pipefail
cd "$(dirname "$0")/.."
all=(plot export print graphics batch serial logging web fleet fleet_collect)
if [ $# -gt 0 ]; then names=("$@"); else names=("${all[@]}"); fi
jobs=${VELK_BENCH_JOBS:-4}

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"

results=build/bench/results
mkdir -p "$results"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load=$(cut -d' ' -f1-3 /proc/loadavg)
for name in "${names[@]}"; do
  program=build/bench/bench/bench_$name
  if [ ! -x "$program" ]; then
    echo "no benchmark $name ($program)" >&2
    exit 2
  fi
  echo "== bench_$name"
  status=0
  "$program" | tee "$results/$name.txt" || status=$?
  if grep -q '^goal-row: ' "$results/$name.txt"; then
    sed -n 's/^goal-row: \(.*\)$/| \1 |/p' "$results/$name.txt" >>"$rows"
  else
    # Its lines that name a goal (or a target), as they stand.
    grep -iE 'goal|target' "$results/$name.txt" | sed 's/|/\\|/g; s/^ *//' |
      sed "s/^\(.*\)\$/| $name | \1 | | | | | |/" >>"$rows" || true
  fi
  if [ "$status" -ne 0 ]; then
    echo "| $name | the benchmark ended with exit status $status | | | | | |" >>"$rows"
  fi
done
ended=$(date -u '+%H:%M UTC')

table=$(mktemp)
trap 'rm -f "$rows" "$table"' EXIT
{
  echo "<!-- performance-table: made by scripts/bench.sh; do not edit by hand -->"
  echo "One run of \`scripts/bench.sh\`, $started to $ended, on $(nproc) cores (load average $load at the start)."
  echo "Each row says which way its ratio goes (velk ÷ peer, or peer ÷ velk); min / median where the runs vary."
  echo
  echo "| benchmark | what | velk | peer | ratio | goal | |"
  echo "|---|---|---|---|---|---|---|"
  cat "$rows"
  echo "<!-- performance-table: end -->"
} >"$table"
cat "$table"

if [ $# -eq 0 ]; then
  # The table replaces the one before, between its two marker lines.
  awk -v table="$table" '
    /^<!-- performance-table: made by/ { while ((getline line < table) > 0) print line; skip = 1; next }
    /^<!-- performance-table: end -->/ { skip = 0; next }
    !skip { print }
  ' README.md >README.md.new
  mv README.md.new README.md
  echo "README.md: performance table rewritten"
fi
