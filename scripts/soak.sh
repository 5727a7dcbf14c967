#!/usr/bin/env bash
# The soak test: a recording run over a pseudo-terminal for MINUTES (30 by
# default) under faults (SIGKILL and restart every 1 to 5 minutes, the line
# pulled and put back, one SIGTERM, one keyboard break), paced at 19200 baud
# and flat out by turns. Every byte sent is kept beside the log, and the two
# are walked together at the end: the counts per fault and per phase (lines
# sent, recorded, missing, torn, duplicated, out of order, lost to ring
# overflow) are printed. Exit status 0 when every line up to the last end
# line before each fault is in the log, whole and in order (in flat-out
# phases, except lines the receive ring's overflow overwrote), and no line
# is doubled or out of order anywhere.
#   scripts/soak.sh [MINUTES]      (build folder: SOAK_BUILD, default build/dev)
#   VELK_SOAK_KEEP=DIR             keeps the log, the bytes sent and their plan
#   VELK_SOAK_RECHECK=DIR scripts/soak.sh   checks a kept soak again
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
build=${SOAK_BUILD:-build/dev}
if [ "$build" = build/dev ]; then
  cmake --preset dev >/dev/null
fi
cmake --build "$build" --target velk velk-sim test_soak -j "$(nproc)"
if [ -n "${VELK_SOAK_RECHECK:-}" ]; then
  exec "$build/tests/test_soak" --gtest_filter=velk_soak.recheck_of_a_kept_soak
fi
VELK_SOAK_MINUTES=$minutes "$build/tests/test_soak"
