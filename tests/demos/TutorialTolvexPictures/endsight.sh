#!/usr/bin/env bash
# endsight.sh PROGRAM FOLDER WORK: the picture demo in the current X display lists the pictures
# folder FOLDER (files only); once every file has its row and every row in sight at the top shows
# its thumbnail, a click on the first
# row gives the view the keys, then Home and End. Once the view has stopped at the bottom and every
# row in sight there shows its thumbnail, prints what the demo reported after End (--sight, in
# WORK/sight) and, on the last line, "end MS": the milliseconds from End until then. Each step waits
# for what the demo reports.
set -euo pipefail
prog=$1
folder=$2
work=$3
sight=$work/sight
: >"$sight"
. "$(dirname "${BASH_SOURCE[0]}")/../../../demos/common/demowindow.sh"
trap stop_demo EXIT
"$prog" --list --sight "$sight" >"$work/output.txt" 2>&1 &
pid=$!

fail() {
  echo "$(basename "$0"): $1" >&2
  tail -n 40 "$sight" >&2 || true
  exit 1
}
# wait_line PATTERN [FROM]: waits while the demo runs until a line of the report after line FROM
# matches PATTERN (grep -E). (The bound only ends a wait that would never end.)
wait_line() {
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    tail -n +"$((${2:-0} + 1))" "$sight" | grep -qE -- "$1" && return 0
    kill -0 "$pid" 2>/dev/null || break
    pause 0.025
  done
  fail "the demo did not report \"$1\""
}

count=$(find "$folder" -mindepth 1 -maxdepth 1 | wc -l)
# Every row listed (End goes to the last row there is), and the top rows in sight shown.
wait_line "^rows $count "
wait_line '^shown 0 [0-9]+ '
id=$(demo_window 'Tutorial Tolvex Pictures')
# The presses go where the pointer is: the demo's window on top of any other there.
xdotool windowraise "$id" mousemove --window "$id" 100 100 click 1
xdotool key --window "$id" Home
lines=$(wc -l <"$sight")
start=$(date +%s%3N)
xdotool key --window "$id" End
# The smooth scroll passes rows on its way down: the rows in sight where it stopped, then every one
# of them showing its thumbnail.
wait_line "^still [0-9]+ $((count - 1)) " "$lines"
read -r _ first last _ < <(tail -n +"$((lines + 1))" "$sight" | grep -E "^still [0-9]+ $((count - 1)) " | tail -n 1)
wait_line "^shown $first $last " "$lines"
tail -n +"$((lines + 1))" "$sight"
shown=$(tail -n +"$((lines + 1))" "$sight" | grep -E "^shown $first $last " | tail -n 1 | cut -d' ' -f4)
echo "end $((shown - start))"
