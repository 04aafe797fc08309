#!/usr/bin/env bash
# Drops the files of a folder on the window's photo list from another
# program, through the X server's own drag and drop, as a file manager does:
# a window of vindrel-dragsource starts the drag, xdotool moves the pointer
# over the list and lets go. Prints what the window saw (the longest pause
# while the drag moved over the list, the photos the drop listed) and how the
# drag source saw the drop end. Needs Xvfb and xdotool (apt-get install xvfb
# xdotool). A measuring tool, not a test.
#
#   bash bench/drop-check.sh FOLDER [BUILD_DIR] [MOVES]
#
# Many photos at little cost: hard links of one JPEG, e.g.
#   mkdir /tmp/drop && convert -size 200x150 xc:teal /tmp/drop/seed.jpg &&
#   for i in $(seq -w 1 20000); do ln /tmp/drop/seed.jpg /tmp/drop/p$i.jpg; done
set -euo pipefail
folder=$(realpath "$1")
build=$(realpath "${2:-build-tests}")
moves=${3:-40}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, the first free one from :90.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

wait_for() { # FILE TEXT
  for _ in $(seq 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "drop-check: timed out waiting for '$2' in $1" >&2
  return 1
}

"$build/bench/vindrel-responsiveness" --side 64 --drop-target 60 >"$work/target.log" 2>"$work/target.err" &
target=$!
pids+=($target)
wait_for "$work/target.log" "drop target ready"
"$build/bench/vindrel-dragsource" "$folder" 1300 100 >"$work/source.log" 2>"$work/source.err" &
source=$!
pids+=($source)
sleep 1

# Press on the source, carry the drag to the list (the window stands at the
# top left; its list is near 300,80) and move about over it, then let go.
xdotool mousemove 1400 200 mousedown 1
wait_for "$work/source.log" "dragging"
for i in $(seq 1 20); do
  xdotool mousemove $((1400 - i * 55)) $((200 - i * 6))
  sleep 0.02
done
for i in $(seq 1 "$moves"); do
  xdotool mousemove $((200 + (i % 10) * 20)) $((60 + (i % 5) * 10))
  sleep 0.02
done
xdotool mouseup 1

status=0
wait "$target" || status=$?
kill "$source" 2>/dev/null || true
cat "$work/target.log" | grep -v "drop target ready"
cat "$work/source.log" | grep -v "^dragging"
exit "$status"
