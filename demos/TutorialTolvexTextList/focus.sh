#!/usr/bin/env bash
# focus.sh PROGRAM EVENTS: starts the text-list demo in the current X display and uses it with the
# keyboard alone: Tab to "Fill items" and Space (the rows arrive), Tab and Shift+Tab back to it and
# Enter (a second batch), then Tab along the controls to the list view, where Home selects the first
# row, and Tab once more out of it. Before each step it waits for the demo to report (in EVENTS, see
# the demo's --events) what the step before did; it never sleeps a fixed time. Closes the demo.
set -euo pipefail
prog=$1
events=$2
. "$(dirname "$0")/../common/waitreport.sh"
start_demo "$prog"
id=$(demo_window "Tutorial Tolvex Text List" --onlyvisible)
xdotool windowfocus --sync "$id"
focuses() { grep -c '^focus ' "$events" || true; }
tab() {
  local seen
  seen=$(focuses)
  xdotool key --window "$id" "$1"
  wait_more '^focus ' "$seen" "the demo reported no focus after $1"
}
tab Tab
wait_line "focus Fill items"
xdotool key --window "$id" space
wait_line ready
tab Tab
tab shift+Tab
wait_line "focus Fill items" 2
xdotool key --window "$id" Return
wait_more '^rows ' 0 "Enter on the button queued no rows"
for _ in $(seq 40); do
  [ "$(grep '^focus ' "$events" | tail -n 1)" = "focus list" ] && break
  tab Tab
done
wait_line "focus list"
xdotool key --window "$id" Home
wait_line "selected Item number #1"
tab Tab
