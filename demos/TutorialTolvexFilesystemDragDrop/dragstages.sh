# shellcheck shell=bash
# Sourced by the scripts that drive a drag in the drag-and-drop demo's window with xdotool. Each move
# waits for the demo to report the stage it leads to (the button is down on the left view, a drag
# runs, the drag is over the right list, it ended), so a busy machine only makes it slower, never lets
# a step slip.

# fail MESSAGE: ends the demo and the script with MESSAGE.
fail() {
  echo "$(basename "$0"): $1" >&2
  stop_demo || true
  exit 1
}

# wait_for FILE: waits while the demo runs until it has made FILE.
wait_for() {
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    [ -e "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    pause 0.1
  done
  return 1
}

# stage NAME [COUNT]: waits while the demo runs until it has reported stage NAME COUNT times (1 by
# default).
stage() {
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    n=$(grep -cx "$1" "$work/stages" 2>/dev/null) || n=0
    [ "$n" -ge "${2:-1}" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    pause 0.05
  done
  return 1
}

# start_drag_demo PROGRAM REPORT [OUTPUT]: starts the demo in the current X display with "List"
# pressed, its reports in a temporary folder "$work" (removed when the script ends) and the right
# list's file names to REPORT (written as it closes), its standard output and errors to OUTPUT when
# given. Keeps its process in "$pid", its window in "$id", and waits for the left view's rows. The
# demo runs until the script closes it (stop_demo), at the latest when the script ends.
start_drag_demo() {
  local prog=$1 report=$2 output=${3:-}
  . "$(dirname "${BASH_SOURCE[0]}")/../common/demowindow.sh"
  work=$(mktemp -d)
  on_exit 'rm -rf "$work"'
  rm -f "$report"
  local args=(--list --exit-after 120000 --report "$report" --ready "$work/ready" --dropped "$work/dropped"
    --stages "$work/stages")
  if [ -n "$output" ]; then
    demo_output=$output
    "$prog" "${args[@]}" >"$output" 2>&1 &
  else
    "$prog" "${args[@]}" &
  fi
  pid=$!
  id=$(demo_window "Tutorial Tolvex Filesystem Drag & Drop")
  wait_for "$work/ready" || fail "the left view did not fill"
}

# press_and_drag PRESSES [X]: presses the left view's first row (the root file system) at X (300 by
# default) and moves a few pixels on it, so that a drag starts; PRESSES counts this press and drag
# among the demo's reports. A press on the spot of the one before, soon after it, is a double click,
# which starts no drag: a second press goes elsewhere on the row.
press_and_drag() {
  xdotool windowraise "$id" mousemove --sync --window "$id" "${2:-300}" 90 mousedown 1
  stage pressed "$1" || fail "press $1 on the left view was not reported"
  xdotool mousemove --window "$id" 320 95
  stage dragging "$1" || fail "drag $1 did not start"
}

# drop_on_right_list: carries the drag under way across to the right list's empty area, lets go there
# and waits for the row to arrive.
drop_on_right_list() {
  for x in 420 640 880 940; do
    xdotool mousemove --window "$id" "$x" 300
  done
  stage over || fail "the drag did not reach the right list"
  xdotool mouseup 1
  wait_for "$work/dropped" || fail "nothing arrived in the right list"
}
