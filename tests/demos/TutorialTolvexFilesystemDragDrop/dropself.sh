#!/usr/bin/env bash
# dropself.sh PROGRAM REPORT OUTPUT: starts the drag-and-drop demo in the current X display, presses
# "List", waits for the left view's rows, drags its first row (the root file system) a few pixels
# with xdotool and lets go on that same row, waiting for the demo to report each stage of the drag.
# Then, to show that the demo goes on, drags the same row to the right list and waits for it to
# arrive there. The demo's standard output (its messages) goes to OUTPUT, the right list's file
# names to REPORT.
set -euo pipefail
prog=$1
report=$2
output=$3
. "$(dirname "${BASH_SOURCE[0]}")/../../../demos/TutorialTolvexFilesystemDragDrop/dragstages.sh"
start_drag_demo "$prog" "$report" "$output"
# A few pixels on the row's own place, then let go there.
press_and_drag 1
xdotool mousemove --window "$id" 326 98
xdotool mouseup 1
stage ended 1 || fail "the drop on the row's own place ended the demo (or was not reported)"
kill -0 "$pid" 2>/dev/null || fail "the demo ended after the drop"
# The demo goes on: the same row dragged to the right list arrives there.
press_and_drag 2 280
drop_on_right_list
stop_demo
