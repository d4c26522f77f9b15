#!/usr/bin/env bash
# focus.sh PROGRAM FOLDER EVENTS: starts the VCL demo in the current X display on FOLDER and uses it
# with the keyboard alone: Tab to "Load" and Space (the folder is listed), Tab along the list view
# and the eight radio buttons, Space on "Zoom in" of the icons and on "Fade in" of the texts (each
# lists the folder anew), Tab on round to "Load" and Enter (listed again), then Shift+Tab back to
# "Zoom in" of the texts and Space. Before each step it waits for the demo to report (in EVENTS,
# see the demo's --events) what the step before did; it never sleeps a fixed time. Closes the demo.
set -euo pipefail
prog=$1
folder=$2
events=$3
. "$(dirname "$0")/../common/waitreport.sh"
start_demo "$prog" "$folder"
id=$(demo_window "Tolvex Tutorial" --onlyvisible)
xdotool windowfocus --sync "$id"
focuses() { grep -c '^focus ' "$events" || true; }
key() {
  local seen
  seen=$(focuses)
  xdotool key --window "$id" "$1"
  wait_more '^focus ' "$seen" "the demo reported no focus after $1"
}
press() {
  local seen
  seen=$(grep -c "^$2" "$events" || true)
  xdotool key --window "$id" "$1"
  wait_more "^$2" "$seen" "the demo reported no \"$2\" after $1"
}
key Tab
wait_line "focus Load"
press space "listing "
wait_line ready
key Tab
wait_line "focus list"
for n in 1 2 3; do key Tab; done
wait_line "focus RadioButton3"
press space "checked RadioButton3"
for n in 4 5 6 7 8; do key Tab; done
wait_line "focus RadioButton8"
press space "checked RadioButton8"
# On round: the memo, then "Load" again.
for _ in $(seq 4); do
  [ "$(grep '^focus ' "$events" | tail -n 1)" = "focus Load" ] && break
  key Tab
done
wait_line "focus Load" 2
press Return "listing "
for _ in $(seq 3); do key shift+Tab; done
wait_line "focus RadioButton7"
press space "checked RadioButton7"
