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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$report"
"$prog" --list --exit-after 120000 --report "$report" --ready "$work/ready" --dropped "$work/dropped" \
  --stages "$work/stages" >"$output" 2>&1 &
pid=$!
fail() {
  echo "dropself.sh: $1" >&2
  kill "$pid" 2>/dev/null || true
  wait "$pid" || true
  exit 1
}
wait_for() {
  for _ in $(seq 900); do
    [ -e "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# stage NAME COUNT: waits until the demo has reported stage NAME COUNT times.
stage() {
  for _ in $(seq 1200); do
    n=$(grep -cx "$1" "$work/stages" 2>/dev/null) || n=0
    [ "$n" -ge "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
id=$(xdotool search --sync --name "Tutorial Tolvex Filesystem Drag & Drop" | head -n 1)
wait_for "$work/ready" || fail "the left view did not fill"
# A few pixels on the row's own place, then let go there.
xdotool mousemove --sync --window "$id" 300 90
xdotool mousedown 1
stage pressed 1 || fail "the press on the left view was not reported"
xdotool mousemove --window "$id" 320 95
stage dragging 1 || fail "no drag started"
xdotool mousemove --window "$id" 326 98
xdotool mouseup 1
stage ended 1 || fail "the drop on the row's own place ended the demo (or was not reported)"
kill -0 "$pid" 2>/dev/null || fail "the demo ended after the drop"
# The demo goes on: the same row dragged to the right list arrives there.
xdotool mousemove --window "$id" 300 90
xdotool mousedown 1
stage pressed 2 || fail "the second press was not reported"
xdotool mousemove --window "$id" 320 95
stage dragging 2 || fail "no second drag started"
for x in 420 640 880 940; do
  xdotool mousemove --window "$id" "$x" 300
done
stage over 1 || fail "the drag did not reach the right list"
xdotool mouseup 1
wait_for "$work/dropped" || fail "nothing arrived in the right list"
wait "$pid"
