#!/usr/bin/env bash
# The soak test: a recording run over a pseudo-terminal for MINUTES (30 by
# default) under faults (SIGKILL and restart every 1 to 5 minutes, the line
# pulled and put back, one SIGTERM, one keyboard break), paced at 19200 baud
# and flat out by turns. Prints the counts at the end; exit status 0 when
# every line up to the last end line before each fault is in the log.
#   scripts/soak.sh [MINUTES]      (build folder: SOAK_BUILD, default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
build=${SOAK_BUILD:-build/dev}
if [ "$build" = build/dev ]; then
  cmake --preset dev >/dev/null
fi
cmake --build "$build" --target velk velk-sim test_soak -j "$(nproc)"
VELK_SOAK_MINUTES=$minutes "$build/tests/test_soak"
