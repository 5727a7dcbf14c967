#!/usr/bin/env bash
# Remakes the README's picture of velk-web: a recording run of velk fed by
# velk-sim at 19200 baud, velk-web beside it, and the log's live page as
# Debian's chromium shows it in headless mode (--screenshot).
#
#   docs/images/make-web-image.sh [BUILD_DIR]     (default build/dev)
#
# VELK_WEB_PORT picks the loopback port (default 18470); VELK_WEB_SECONDS how
# long the run records before the picture (default 20).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/dev}")
out=$PWD/docs/images
port=${VELK_WEB_PORT:-18470}
for tool in tmux chromium; do
  command -v $tool >/dev/null || { echo "make-web-image: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --target velk velk-sim velk-web >/dev/null

scratch=$(mktemp -d)
work=$scratch/riverside   # the station folder, as the start page names it
mkdir "$work"
session=velk-web-doc-$$
sim_pid="" web_pid=""
cleanup() {
  tmux kill-session -t $session 2>/dev/null || true
  [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# An empty check file: velk starts recording into fish.log at once. The
# counter's line comes once velk runs (velk opens it when it appears), so
# the log begins with the simulator's first item.
printf 'logfile:fish.log\nbaud:19200\n' >"$work/VELK.CFG"
: >"$work/velk.chk"
tmux new-session -d -s $session -x 80 -y 25 -c "$work" \
  "env -u DISPLAY -u WAYLAND_DISPLAY VELK_COM1=$work/com1 VELK_DISPLAY=none $build/velk"
for _ in $(seq 100); do [ -e "$work/fish.log" ] && break; sleep 0.1; done
[ -e "$work/fish.log" ] || { echo "make-web-image: velk did not start recording" >&2; exit 1; }
"$build/velk-sim" --pty --link "$work/com1" --baud 19200 --gap 0.7 --seed 5 >/dev/null 2>&1 &
sim_pid=$!

(cd "$work" && exec "$build/velk-web" --listen "127.0.0.1:$port") >"$work/velk-web.out" 2>&1 &
web_pid=$!
sleep "${VELK_WEB_SECONDS:-20}"
kill -0 "$web_pid" || { echo "make-web-image: velk-web ended:" >&2; cat "$work/velk-web.out" >&2; exit 1; }

# The page holds its live stream open: --timeout takes the picture after
# two seconds of it instead of waiting for an end that never comes.
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
  --user-data-dir="$work/profile" --window-size=1100,1400 --timeout=2000 \
  --screenshot="$out/web-live.png" "http://127.0.0.1:$port/logs/fish.log" 2>/dev/null
ls -l "$out/web-live.png"
