#!/usr/bin/env bash
# dragdrop.sh PROGRAM OUT.png REPORT: starts the drag-and-drop demo in the current X display, presses
# "List", waits for the left view's rows, drags its first row (the root file system) onto the right
# list with xdotool, waits for the row to arrive there, saves a screenshot of the window
# (ImageMagick `import`) to OUT.png and the right list's file names to REPORT.
set -euo pipefail
prog=$1
out=$2
report=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$report"
"$prog" --list --exit-after 120000 --report "$report" --ready "$work/ready" --dropped "$work/dropped" &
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
# The first row of the left view, then across to the right view's empty area. A drag that a busy
# machine let slip is tried once more, as a person would.
drag() {
  xdotool mousemove --window "$id" 300 90
  sleep 0.5
  xdotool mousedown 1
  for x in 310 340 420 520 640 760 880 940; do
    xdotool mousemove --window "$id" "$x" 300
    sleep 0.2
  done
  sleep 0.5
  xdotool mouseup 1
}
wait_dropped() {
  for _ in $(seq "$1"); do
    [ -e "$work/dropped" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
drag
if ! wait_dropped 150; then
  drag
  if ! wait_dropped 600; then
    echo "dragdrop.sh: nothing arrived in the right list" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" || true
    exit 1
  fi
fi
import -window "$id" "png:$out"
wait "$pid"
