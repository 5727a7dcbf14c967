#!/usr/bin/env bash
# A fleet on one machine: STATIONS simulated stations (3 by default), each a
# folder with a velk-sim log served by its own velk-web on a loopback port,
# collected by velk-fleet into a PostgreSQL server started for the purpose in
# a scratch folder (Unix socket only), then summarised, and the fleet page
# shown by velk-web --fleet. Everything is removed at the end.
#   scripts/fleet-demo.sh [STATIONS]     (build folder: FLEET_DEMO_BUILD, default build/release)
#   FLEET_DEMO_KEEP=1                    leaves the servers running until Enter
set -euo pipefail
cd "$(dirname "$0")/.."
stations=${1:-3}
build=${FLEET_DEMO_BUILD:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target velk-sim velk-web velk-fleet -j "$(nproc)" >/dev/null
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "PostgreSQL is not installed (scripts/deps.sh test installs it)" >&2; exit 1; }

demo=$(mktemp -d "${TMPDIR:-/tmp}/velk-fleet-demo-XXXXXX")
pids=()
as_owner=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "${as_owner[@]}" "$bin/pg_ctl" -D "$demo/pg" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$demo"
}
trap cleanup EXIT

# PostgreSQL will not run as root: then the server is nobody's.
if [ "$(id -u)" -eq 0 ]; then
  chown nobody: "$demo" && chmod 755 "$demo"
  as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
echo "== a PostgreSQL server in $demo"
"${as_owner[@]}" "$bin/initdb" -D "$demo/pg" -U velk -A trust -E UTF8 --no-sync >/dev/null
"${as_owner[@]}" "$bin/pg_ctl" -D "$demo/pg" -l "$demo/pg/server.log" -w \
  -o "-k $demo -c listen_addresses=''" start >/dev/null
"$bin/createdb" -h "$demo" -U velk fleet
database="pg:host=$demo user=velk dbname=fleet"

echo "== $stations stations, each with its velk-web"
: >"$demo/stations.conf"
for i in $(seq 1 "$stations"); do
  name=station-$i
  mkdir "$demo/$name"
  "$build/velk-sim" --quiet --file "$demo/$name/RUN1.LOG" --items $((1000 * i)) --seed "$i"
  "$build/velk-web" "$demo/$name" --listen 127.0.0.1:0 >"$demo/$name.web" &
  pids+=($!)
  until grep -q ' at http' "$demo/$name.web"; do sleep 0.1; done
  url=$(sed -n 's|.* at \(http://[^ ]*\)/$|\1|p' "$demo/$name.web")
  echo "   $name: $url"
  printf '[%s]\nurl = %s\n' "$name" "$url" >>"$demo/stations.conf"
done

echo "== velk-fleet collect"
"$build/velk-fleet" collect --config "$demo/stations.conf" --database "$database"
echo "== again: only what is new"
"$build/velk-sim" --quiet --file "$demo/more.log" --items 500 --seed 99
cat "$demo/more.log" >>"$demo/station-1/RUN1.LOG"
"$build/velk-fleet" collect --config "$demo/stations.conf" --database "$database"
echo "== velk-fleet summary"
"$build/velk-fleet" summary --database "$database"

echo "== the fleet page: velk-web --fleet"
"$build/velk-web" "$demo/station-1" --listen 127.0.0.1:0 --fleet "$database" >"$demo/fleet.web" &
pids+=($!)
until grep -q ' at http' "$demo/fleet.web"; do sleep 0.1; done
fleet=$(sed -n 's|.* at \(http://[^ ]*\)/$|\1|p' "$demo/fleet.web")
echo "   $fleet/fleet"
curl -sf "$fleet/api/fleet"
echo
if [ -n "${FLEET_DEMO_KEEP:-}" ]; then
  read -r -p "Enter ends the demo. " _
fi
