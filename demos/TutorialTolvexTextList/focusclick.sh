#!/usr/bin/env bash
# focusclick.sh PROGRAM EVENTS: starts the text-list demo in the current X display (one of its own:
# the script moves the keyboard focus), fills it and clicks its first row. Then, with the demo held
# (SIGSTOP), the focus goes away from its window and comes back, and a click on the row "Item number
# #5" and the key Down follow; the demo, let go, reads them all at once, as a busy program reads
# what came meanwhile. The click that came with the focus must select its row before Down moves on
# from it, to "Item number #8" (from the first row, Down leads to #4). Waits for each report
# (in EVENTS, see the demo's --events); never sleeps a fixed time. Closes the demo at the end.
set -euo pipefail
prog=$1
events=$2
. "$(dirname "$0")/../common/waitreport.sh"
start_demo "$prog" --fill
wait_line ready
id=$(demo_window "Tutorial Tolvex Text List" --onlyvisible)
row() { awk -v name="Item number #$1" '$1 == "row" && $2 " " $3 " " $4 == name { print $5, $6; exit }' "$events"; }
read -r x1 y1 <<<"$(row 1)"
read -r x5 y5 <<<"$(row 5)"
[ -n "$y5" ] || { echo "focusclick.sh: no row \"Item number #5\" reported" >&2; exit 1; }
xdotool windowfocus --sync "$id"
click_at "$x1" "$y1" 1
wait_line "selected Item number #1"
root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
seen=$(grep -cE '^selected Item number #(4|8)$' "$events" || true)
kill -STOP "$pid"
xdotool windowfocus --sync "$root"
xdotool windowfocus --sync "$id" mousemove --window "$id" $((x5 + 1)) "$y5" mousemove --sync --window "$id" "$x5" "$y5" \
  click 1 key Down
kill -CONT "$pid"
wait_more '^selected Item number #(4|8)$' "$seen" "the demo did not report the click or the key after it"
# Down from the clicked row leads to "Item number #8" (three rows a line); from the first row, to #4.
last=$(grep -E '^selected Item number #(4|8)$' "$events" | tail -n 1)
[ "$last" = "selected Item number #8" ] || {
  echo "focusclick.sh: the click that came with the focus was lost: Down went on from the row before (\"$last\")" >&2
  exit 1
}
