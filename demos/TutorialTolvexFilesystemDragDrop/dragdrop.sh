#!/usr/bin/env bash
# dragdrop.sh PROGRAM OUT.png REPORT: starts the drag-and-drop demo in the current X display, presses
# "List", drags the first drive row of the left view onto the right list with xdotool, saves a
# screenshot of the window (ImageMagick `import`) to OUT.png and the right list's file names to
# REPORT.
set -euo pipefail
prog=$1
out=$2
report=$3
rm -f "$report"
"$prog" --list --exit-after 9000 --report "$report" &
pid=$!
id=$(xdotool search --sync --name "Tutorial Tolvex Filesystem Drag & Drop" | head -n 1)
sleep 2.5
# The first row of the left view, then the right view's empty area.
xdotool mousemove --window "$id" 300 90
sleep 0.3
xdotool mousedown 1
for x in 340 420 520 640 760 880 940; do
  xdotool mousemove --window "$id" "$x" 300
  sleep 0.08
done
sleep 0.3
xdotool mouseup 1
sleep 2.5
import -window "$id" "png:$out"
wait "$pid"
