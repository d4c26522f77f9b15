#!/usr/bin/env bash
# dragdrop.sh PROGRAM OUT.png REPORT: starts the drag-and-drop demo in the current X display, presses
# "List", waits for the left view's rows, drags its first row (the root file system) onto the right
# list with xdotool, waiting for the demo to report each stage of the drag before the next move,
# waits for the row to arrive there, saves a screenshot of the window
# (ImageMagick `import`) to OUT.png, closes the demo and saves the right list's file names to REPORT.
set -euo pipefail
prog=$1
out=$2
report=$3
. "$(dirname "${BASH_SOURCE[0]}")/dragstages.sh"
start_drag_demo "$prog" "$report"
press_and_drag 1
drop_on_right_list
shoot_demo "$out"
stop_demo
