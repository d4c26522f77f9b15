#!/usr/bin/env bash
# dragdrop.sh PROGRAM OUT.png REPORT: starts the drag-and-drop demo in the current X display, presses
# "List", waits for the left view's rows, drags its first row (the root file system) onto the right
# list with xdotool, waiting for the demo to report each stage of the drag before the next move,
# waits for the row to arrive there, saves a screenshot of the window
# (ImageMagick `import`) to OUT.png and the right list's file names to REPORT.
set -euo pipefail
prog=$1
out=$2
report=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$report"
"$prog" --list --exit-after 120000 --report "$report" --ready "$work/ready" --dropped "$work/dropped" \
  --stages "$work/stages" &
pid=$!
wait_for() {
  for _ in $(seq 900); do
    [ -e "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
id=$(xdotool search --sync --name "Tutorial Tolvex Filesystem Drag & Drop" | head -n 1)
if ! wait_for "$work/ready"; then
  echo "dragdrop.sh: the left view did not fill" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
# The first row of the left view, then across to the right view's empty area. Each move waits for
# the demo to report the stage it leads to (the button is down on the left view, a drag runs, the
# drag is over the right list), so a busy machine only makes it slower, never lets a step slip.
stage() {
  for _ in $(seq 1200); do
    grep -qx "$1" "$work/stages" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
fail() {
  echo "dragdrop.sh: $1" >&2
  kill "$pid" 2>/dev/null || true
  wait "$pid" || true
  exit 1
}
xdotool mousemove --sync --window "$id" 300 90
xdotool mousedown 1
stage pressed || fail "the press on the left view was not reported"
xdotool mousemove --window "$id" 320 95
stage dragging || fail "no drag started"
for x in 420 640 880 940; do
  xdotool mousemove --window "$id" "$x" 300
done
stage over || fail "the drag did not reach the right list"
xdotool mouseup 1
wait_for "$work/dropped" || fail "nothing arrived in the right list"
import -window "$id" "png:$out"
wait "$pid"
