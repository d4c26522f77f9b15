#!/usr/bin/env bash
# clearall.sh PROGRAM FOLDER WORK: the picture demo in the current X display; "List" is pressed (the
# pictures folder is FOLDER) and "Clear all" right behind it, in one run of xdotool: the demo takes
# the second press from inside the listing, which reads the folder's entries one by one and lets
# the window's input in after each. Waits until the demo reports that the listing ended and then
# that the view has nothing left to do, and prints what the demo reported (--events, in
# WORK/events). Each step waits for what the demo reports.
set -euo pipefail
prog=$1
folder=$2
work=$3
events=$work/events
: >"$events"
. "$(dirname "${BASH_SOURCE[0]}")/../../../demos/common/demowindow.sh"
trap stop_demo EXIT
"$prog" --events "$events" >"$work/output.txt" 2>&1 &
pid=$!

fail() {
  echo "$(basename "$0"): $1" >&2
  grep -v '^row ' "$events" | tail -n 20 >&2 || true
  exit 1
}
# wait_line PATTERN [FROM]: waits while the demo runs until a line of the report after line FROM
# matches PATTERN (grep -E). (The bound only ends a wait that would never end.)
wait_line() {
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    tail -n +"$((${2:-0} + 1))" "$events" | grep -qE -- "$1" && return 0
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
  done
  fail "the demo did not report \"$1\""
}

[ -d "$folder" ] || fail "no folder $folder"
id=$(demo_window 'Tutorial Tolvex Pictures')
# The window's loop runs (its empty view reported idle): the presses reach the form.
wait_line '^idle 0 '
started=$(wc -l <"$events")
read -r width height < <(xdotool getwindowgeometry "$id" | awk -F'[ x]+' '/Geometry/ { print $3, $4 }')
# "List" lies 44 pixels above the bottom of the window, "Clear all" 82 pixels left of its right edge
# and 59 above the bottom (both keep their distance to those edges).
# The presses go where the pointer is: the demo's window on top of any other there.
xdotool windowraise "$id" mousemove --window "$id" 48 $((height - 44)) click 1 \
  mousemove --window "$id" $((width - 82)) $((height - 59)) click 1
wait_line '^listing ended ' "$started"
ended=$(grep -n '^listing ended ' "$events" | head -n 1 | cut -d: -f1)
wait_line '^idle ' "$ended"
grep -v '^row ' "$events"
