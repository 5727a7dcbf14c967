#!/usr/bin/env bash
# Remakes chart-terminal.png of the README's tour: the browser's chart as
# a terminal without graphics shows it, by the Linux console's rules
# (TERM=linux: plain ASCII strokes, the texts as characters), in an 80 x 24
# xterm with a bitmap font under Xvfb. velk runs in tmux for the keys.
#
#   docs/images/make-terminal-image.sh [BUILD_DIR]     (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/dev}")
out=$PWD/docs/images
for tool in tmux Xvfb xterm xwd xwininfo xwdtopnm pnmtopng; do
  command -v $tool >/dev/null || { echo "make-terminal-image: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --target velk velk-sim >/dev/null

work=$(mktemp -d)
socket=velk-term-$$
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
xterm_pid=
trap 'tmux -L $socket kill-server 2>/dev/null || true; [ -z "$xterm_pid" ] || kill $xterm_pid 2>/dev/null || true
      sleep 0.2; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(cat "$work/display")

"$build/velk-sim" --quiet --file "$work/sim.log" --items 40 --seed 5
tmux -L $socket new-session -d -s chart -x 80 -y 24 -c "$work" \
  "env -u DISPLAY -u WAYLAND_DISPLAY TERM=linux VELK_COM1=/nonexistent VELK_DISPLAY=text VELK_LPT1=/dev/null \
   $build/velk sim.log"
tmux -L $socket set -g status off >/dev/null
wait_for() {
  for _ in $(seq 100); do
    tmux -L $socket capture-pane -p -t chart | grep -qF "$1" && return 0
    sleep 0.1
  done
  echo "make-terminal-image: velk never showed '$1'" >&2
  exit 1
}
wait_for "Press any key to continue"
tmux -L $socket send-keys -t chart ' '
wait_for "(1 of 40)"
for n in 2 3 4; do
  tmux -L $socket send-keys -t chart f
  wait_for "($n of 40)"
done
DISPLAY=$display xterm -fn 9x15 -geometry 80x24+0+0 -bg black -fg grey -e tmux -L $socket attach -t chart &
xterm_pid=$!
for _ in $(seq 50); do
  id=$(DISPLAY=$display xwininfo -root -tree | awk '/XTerm/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.1
done
sleep 2
xwd -display "$display" -id "$id" -silent | xwdtopnm 2>/dev/null | pnmtopng -compression 9 >"$out/chart-terminal.png"
ls -l "$out/chart-terminal.png"
