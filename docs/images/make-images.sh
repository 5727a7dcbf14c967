#!/usr/bin/env bash
# Remakes the pictures of the README's tour with the built programs:
#   menu.png        the main menu (velk-doc-menu: the menu code on the text
#                   console, drawn with the console font)
#   chart.png       the browser's chart of a velk-sim log: the snapshot that
#                   velk takes with VELK_SNAPSHOT_DIR while it waits at the prompt
#   batch-page.png  the first LaserJet page of menu item 4 on the same log,
#                   rendered by velk-prn and scaled to a quarter (netpbm)
# velk runs in a detached tmux session for the keys a user would press.
#
#   docs/images/make-images.sh [BUILD_DIR]     (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/dev}")
out=$PWD/docs/images
for tool in tmux pngtopnm pamscale pnmtopng; do
  command -v $tool >/dev/null || { echo "make-images: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --target velk velk-sim velk-prn velk-doc-menu >/dev/null

work=$(mktemp -d)
session=velk-doc-$$
trap 'tmux kill-session -t $session 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/velk-doc-menu" "$out/menu.png"

"$build/velk-sim" --quiet --file "$work/sim.log" --items 40 --seed 5
printf 'printer:1\n' >"$work/VELK.CFG"
mkdir "$work/snaps"

wait_for() {   # wait_for TEXT: until the tmux screen shows it
  for _ in $(seq 100); do
    tmux capture-pane -p -t $session | grep -qF "$1" && return 0
    sleep 0.1
  done
  echo "make-images: velk never showed '$1'" >&2
  tmux capture-pane -p -t $session >&2
  exit 1
}
wait_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "make-images: no $1" >&2; exit 1
}

tmux new-session -d -s $session -x 80 -y 25 -c "$work" \
  "env -u DISPLAY -u WAYLAND_DISPLAY VELK_COM1=/nonexistent VELK_DISPLAY=none VELK_SNAPSHOT_DIR=$work/snaps \
   VELK_LPT1=$work/job.prn $build/velk sim.log"
# The log on the command line: its summary, then item 1; F F F to item 4.
wait_for "Press any key to continue"
tmux send-keys -t $session ' '
wait_file "$work/snaps/0001.png"
for n in 2 3 4; do
  tmux send-keys -t $session f
  wait_file "$work/snaps/000$n.png"
done
cp "$work/snaps/0004.png" "$out/chart.png"
# Escape to the menu, then item 4: all items, from item 1.
tmux send-keys -t $session Escape
wait_for "Enter a number:"
tmux send-keys -t $session 4
wait_for "A(ll data)"
tmux send-keys -t $session a
wait_for "Enter name of log file:"
tmux send-keys -t $session sim.log Enter
wait_for "Press any key to continue"
tmux send-keys -t $session ' '
wait_for "Start at which item number"
tmux send-keys -t $session 1 Enter
wait_for "Enter a number:"
tmux send-keys -t $session 8
wait_for "(Y/N)"
tmux send-keys -t $session y

"$build/velk-prn" -o "$work/job" --no-pdf "$work/job.prn"
pngtopnm "$work/job-1.png" | pamscale 0.25 | pnmtopng -compression 9 >"$out/batch-page.png"
ls -l "$out"/*.png
