#!/usr/bin/env bash
# input.sh PROGRAM EVENTS: starts the text-list demo in the current X display, fills it and drives
# the window with xdotool as a user would: a middle click on the name of the row the view shows only
# in part at its bottom, typing a new name and Enter; Home, Page Down; Home and typing
# "item number #7" (with Shift for "#"); Ctrl+A typed without delay. Before each step it waits for
# the demo to report (in EVENTS, see the demo's --events) what the step before did; it never sleeps
# a fixed time. Closes the demo at the end.
set -euo pipefail
prog=$1
events=$2
. "$(dirname "$0")/../common/waitreport.sh"
start_demo "$prog" --fill
selections() { grep -c '^selected ' "$events" || true; }
wait_line ready
id=$(demo_window "Tutorial Tolvex Text List" --onlyvisible)
view=$(awk '$1 == "view" { print $2; exit }' "$events")
# The row the view shows only in part: its bottom lies below the view's, its name above it.
partly=$(awk -v v="$view" '$1 == "row" && $NF > v && $(NF - 1) < v - 2 {
  n = $2; for (i = 3; i <= NF - 3; i++) n = n " " $i; print $(NF - 2), $(NF - 1), n; exit }' "$events")
read -r px py pname <<<"$partly"
xdotool windowfocus --sync "$id"
xdotool windowraise "$id" mousemove --sync --window "$id" "$px" "$py" click 2
wait_line "editing $pname"
xdotool type --window "$id" --delay 30 renamed
xdotool key --window "$id" Return
wait_line "renamed $pname -> renamed"
xdotool key --window "$id" Home
wait_line "selected Item number #1"
# Home rolls the view back to the top; Page Down is meant for the view at rest there.
wait_line "top 0"
seen=$(selections)
xdotool key --window "$id" Next
wait_more '^selected ' "$seen" "the demo reported no new selection"
xdotool key --window "$id" Home
wait_line "selected Item number #1" 2
xdotool type --window "$id" --delay 30 "item number #7"
wait_line "selected Item number #7"
xdotool key --window "$id" --delay 0 ctrl+a
wait_line "count 76"
