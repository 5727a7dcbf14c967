#!/usr/bin/env bash
# Installs the Debian packages that velk needs, only those missing.
#   scripts/deps.sh build    to build and run velk
#   scripts/deps.sh test     also what the test suite uses
#   scripts/deps.sh bench    also the peers the benchmarks measure against
set -euo pipefail

# libmicrohttpd: velk-web's HTTP server; nlohmann-json: the JSON that
# velk-web writes and velk-fleet reads; libssl: SHA-256 of a log's first
# bytes; SQLite, libpq and libcurl: velk-fleet's databases and its collector.
build=(build-essential cmake ninja-build pkg-config libncurses-dev libsdl2-dev libpng-dev
       libcairo2-dev console-setup-linux libmicrohttpd-dev nlohmann-json3-dev libssl-dev
       libsqlite3-dev libpq-dev libcurl4-openssl-dev)
# r-base-core: the export test reads the items CSV with R's read.csv.
# xterm, x11-apps (xwd), xfonts-base: the terminal picture of the README.
# chromium: velk-web's test in a real browser; postgresql: velk-fleet's tests
# start a server of their own in a scratch folder.
# curl: the fleet demo (scripts/fleet-demo.sh) and the collecting benchmark.
test=(libgtest-dev libgmock-dev libvterm-dev xvfb tmux clang libclang-rt-14-dev netpbm valgrind
      r-base-core xterm x11-apps xfonts-base chromium postgresql curl)
bench=(libbenchmark-dev gnuplot-nox valgrind)

wanted=("${build[@]}")
case "${1:-build}" in
  build) ;;
  test) wanted+=("${test[@]}") ;;
  bench) wanted+=("${test[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 build|test|bench" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
