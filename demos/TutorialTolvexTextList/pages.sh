#!/usr/bin/env bash
# pages.sh PROGRAM EVENTS: starts the text-list demo in the current X display, fills it, presses
# "Fill items" once more (152 rows) and drives the window with xdotool as a user would: a click on
# the first row, Page Down twice and Page Up twice; then End, a Shift+click on the row in the
# middle of the view and Delete. Before each step it waits for the demo to report (in EVENTS, see
# the demo's --events) what the step before did; it never sleeps a fixed time. Closes the demo at
# the end.
set -euo pipefail
prog=$1
events=$2
. "$(dirname "$0")/../common/waitreport.sh"
start_demo "$prog" --fill
# Waits for the view to come to rest at a new scroll position after a key.
key_and_wait_top() {
  local seen
  seen=$(grep -c '^top ' "$events" || true)
  xdotool key --window "$id" "$1"
  wait_more '^top ' "$seen" "the view did not move after $1"
}
wait_line ready
id=$(demo_window "Tutorial Tolvex Text List" --onlyvisible)
view=$(awk '$1 == "view" { print $2; exit }' "$events")
read -r fx fy <<<"$(awk '$1 == "row" && $2 " " $3 " " $4 == "Item number #1" { print $5, $6; exit }' "$events")"
xdotool windowfocus --sync "$id"
# "Fill items" (the button at 8,843, 80 x 62 in the window) queues 76 rows more.
xdotool windowraise "$id" mousemove --sync --window "$id" 48 874 click 1
wait_line "rows 152"
xdotool windowraise "$id" mousemove --sync --window "$id" "$fx" "$fy" click 1
wait_line "selected Item number #1"
key_and_wait_top Next
key_and_wait_top Next
key_and_wait_top Prior
key_and_wait_top Prior
key_and_wait_top End
# Shift+click the row in the middle of the view: it and every row after it go. The demo knows Shift
# from its own key events, so its window has the keyboard focus for the press.
xdotool windowraise "$id" windowfocus --sync "$id" mousemove --sync --window "$id" "$fx" $(((fy + view) / 2)) \
  keydown shift click 1 keyup shift
selected() { awk '$1 == "count" { n = $2 } END { print n + 0 }' "$events"; }
wait_until=$(wait_end)
while [ "$(selected)" -le 1 ]; do
  before_end "$wait_until" || { echo "pages.sh: the Shift+click selected $(selected) row(s)" >&2; exit 1; }
  pause 0.05
done
left=$((152 - $(selected)))
xdotool key --window "$id" Delete
wait_line "rows $left"
