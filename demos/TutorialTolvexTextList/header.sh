#!/usr/bin/env bash
# header.sh PROGRAM EVENTS OUT: starts the text-list demo in the current X display, fills it, saves a
# screenshot of its window (ImageMagick `import`) to OUT/before.png once the rows came to rest, and
# drags the "Data" header with xdotool as a user would: pressed on its button, moved in steps along
# the header strip past the "Details" button and the strip's right end, beyond the window's right
# edge, down below the strip and up out of the window, and let go there. Once the demo reports (in
# EVENTS, see the demo's --events) that the header and the rows came to rest and the window was
# painted, it saves a screenshot to OUT/after.png. Before each step it waits for the demo's report
# of the step before; it never sleeps a fixed time. Closes the demo at the end.
set -euo pipefail
prog=$1
events=$2
out=$3
. "$(dirname "$0")/../common/waitreport.sh"
start_demo "$prog" --fill
wait_line ready
id=$(demo_window "Tutorial Tolvex Text List" --onlyvisible)
read -r hx hy <<<"$(awk '$1 == "header" && $2 == "Data" { print $3, $4; exit }' "$events")"
shoot_demo "$out/before.png"
xdotool windowraise "$id" mousemove --sync --window "$id" "$hx" "$hy" mousedown 1
xdotool mousemove --sync --window "$id" $((hx + 40)) "$hy"
wait_line "dragging Data"
# Past the "Details" button (which ends at 398 in the window) without stopping over it, then on.
for at in "450 $hy" "900 $hy" "1240 $hy" "1300 $hy" "1300 300" "1200 -30"; do
  read -r x y <<<"$at"
  xdotool mousemove --window "$id" "$x" "$y"
done
xdotool mouseup 1
wait_more '^columns ' 0 "the demo did not report the columns at rest"
shoot_demo "$out/after.png"
