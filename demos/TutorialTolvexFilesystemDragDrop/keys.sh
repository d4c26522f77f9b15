#!/usr/bin/env bash
# keys.sh PROGRAM FOLDER KEYS: starts the drag-and-drop demo in the current X display listing FOLDER
# (the N files file00, file01, ... and nothing else) and uses it with the keyboard alone: Tab to
# the left list, Ctrl+A, Tab to "Add selected ->" and Space (every file gets a row in the right
# list), a round of Tab from there back to the button, Tab on to the right list, Home, Down three
# times one by one and then in a burst to the last row, Space (its box is ticked), Up, Space twice
# (ticked and cleared), then Shift+Tab to "Checkmarked?" and Enter. Before each step it waits for
# the demo to report (in KEYS, see the demo's --keys) what the step before did; it never sleeps a
# fixed time. Closes the demo.
set -euo pipefail
prog=$1
folder=$2
events=$3
. "$(dirname "$0")/../common/waitreport.sh"
count=$(find "$folder" -mindepth 1 -maxdepth 1 | wc -l)
last=$(printf 'file%02d' $((count - 1)))
before=$(printf 'file%02d' $((count - 2)))
rm -f "$events"
: >"$events"
trap stop_demo EXIT
"$prog" "$folder" --list --keys "$events" &
pid=$!
last_focus() { grep '^focus ' "$events" | tail -n 1; }
key() {
  local seen
  seen=$(grep -c '^focus ' "$events" || true)
  xdotool key --window "$id" "$1"
  wait_more '^focus ' "$seen" "the demo reported no focus after $1"
}
press() {
  local seen
  seen=$(grep -c "^$2" "$events" || true)
  xdotool key --window "$id" "$1"
  wait_more "^$2" "$seen" "the demo reported no \"$2\" after $1"
}
# Tab until the focus is on CONTROL, at most 60 presses.
tab_to() {
  for _ in $(seq 60); do
    [ "$(last_focus)" = "focus $1" ] && return 0
    key Tab
  done
  wait_line "focus $1"
}
wait_line "left $count"
id=$(demo_window "Tutorial Tolvex Filesystem Drag & Drop" --onlyvisible)
xdotool windowfocus --sync "$id"
key Tab
wait_line "focus left list"
press ctrl+a "left selected $count"
tab_to "Add selected ->"
press space "right $count"
# One round of Tab, back to the button.
key Tab
tab_to "Add selected ->"
tab_to "right list"
press Home "cursor file00 "
for n in 1 2 3; do press Down "cursor file0$n "; done
# The rest in one burst: the view follows to the last row.
xdotool key --window "$id" --delay 20 --repeat $((count - 4)) Down
wait_more "^cursor $last " 0 "the demo reported no \"cursor $last\" after the Down keys"
press space "checked $last"
press Up "cursor $before "
press space "checked $before"
press space "unchecked $before"
key shift+Tab
key shift+Tab
wait_line "focus Checkmarked?"
press Return "message "
