#!/usr/bin/env bash
# input.sh PROGRAM FOLDER EVENTS: starts the VCL demo in the current X display on FOLDER (which holds
# the files a.txt and b.txt and the folder sub), presses "Load" and drives the window with xdotool as
# a user would: a middle click on the name "a.txt", typing "zz", Backspace, a click on "b.txt"
# (leaving the editor), Ctrl+A, a double click on "sub" and Backspace. Before each step it waits for
# the demo to report (in EVENTS, see the demo's --events) what the step before did; it never sleeps
# a fixed time. Closes the demo at the end.
set -euo pipefail
prog=$1
folder=$2
events=$3
. "$(dirname "$0")/../common/waitreport.sh"
start_demo "$prog" "$folder" --load
tile() { awk -v n="$1" '$1 == "tile" && $2 == n { print $3, $4; exit }' "$events"; }
wait_line ready
# The window's title is the folder listed.
id=$(demo_window "$(basename "$folder")\$" --onlyvisible)
read -r ax ay <<<"$(tile a.txt)"
read -r bx by <<<"$(tile b.txt)"
read -r sx sy <<<"$(tile sub)"
count=$(grep -c '^tile ' "$events")
xdotool windowfocus --sync "$id"
xdotool windowraise "$id" mousemove --sync --window "$id" "$ax" "$ay" click 2
wait_line "editing a.txt"
xdotool type --window "$id" --delay 30 zz
wait_line "text zz"
shortened=$(grep -cxF "text z" "$events" || true)
xdotool key --window "$id" BackSpace
wait_line "text z" $((shortened + 1))
xdotool windowraise "$id" mousemove --sync --window "$id" "$bx" "$by" click 1
wait_line "renamed a.txt -> z"
xdotool key --window "$id" --delay 0 ctrl+a
wait_line "selected $count"
xdotool windowraise "$id" mousemove --sync --window "$id" "$sx" "$sy" click --repeat 2 --delay 60 1
wait_line "folder $folder/sub"
wait_line ready 2
xdotool key --window "$id" BackSpace
wait_line "folder $folder" 2
