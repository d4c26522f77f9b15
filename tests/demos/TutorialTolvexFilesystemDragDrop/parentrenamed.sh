#!/usr/bin/env bash
# parentrenamed.sh PROGRAM WORK OUTPUT: the drag-and-drop demo in the current X display, its left view
# on project/shown while other programs rename and lock the folder above it, driven with xdotool;
# each step waits for the demo to report what the view shows (--events) or says (OUTPUT, its
# standard output, where its message boxes print).
#  1. project renamed to project.old, a new project/shown made with another alpha.txt: the view
#     follows to project.old/shown; a file made there gets a row; Delete on alpha.txt trashes the
#     listed file only.
#  2. Delete where the file cannot be removed (the folder is not writable): the row stays and the
#     demo says why.
#  3. project.old made unsearchable: the view says the folder can no longer be reached; searchable
#     again: the rows come back, in the folder's order.
# As the superuser the demo runs without the rights that pass over permissions, as any user runs.
set -euo pipefail
prog=$1
work=$2
output=$3
events=$work/events
folder=$work/files
rm -rf "$folder" "$events"
mkdir -p "$folder/project/shown"
echo listed >"$folder/project/shown/alpha.txt"
echo b >"$folder/project/shown/beta.txt"
: >"$events"
: >"$output"

fail() {
  echo "$(basename "$0"): $1" >&2
  tail -n 30 "$events" >&2 || true
  cat "$output" >&2 || true
  stop_demo || true
  exit 1
}

run=("$prog")
dropped=-dac_override,-dac_read_search
if [ "$(id -u)" = 0 ]; then run=(setpriv "--bounding-set=$dropped" "$prog"); fi
. "$(dirname "${BASH_SOURCE[0]}")/../../../demos/common/demowindow.sh"
on_exit 'chmod 755 "$folder/project.old" "$folder/project.old/shown" 2>/dev/null || true'
"${run[@]}" "$folder/project/shown" --list --exit-after 300000 --events "$events" >"$output" 2>&1 &
pid=$!
id=$(demo_window "Tutorial Tolvex Filesystem Drag & Drop")

# wait_in FILE LINE [COUNT]: waits while the demo runs until FILE holds LINE COUNT times (1 by default;
# the demo's message boxes end their lines with CR LF).
wait_in() {
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    [ "$(tr -d '\r' <"$1" | grep -cxF -- "$2" || true)" -ge "${3:-1}" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
  done
  fail "the demo did not report \"$2\""
}
wait_line() { wait_in "$events" "$@"; }

# click_row NAME: clicks the row of NAME where the demo last reported it.
click_row() {
  local at
  at=$(grep "^row $1 " "$events" | tail -n 1 | cut -d' ' -f3-)
  [ -n "$at" ] || fail "no row for $1"
  # shellcheck disable=SC2086
  click_at $at 1
}

wait_line "rows alpha.txt beta.txt"

# 1. The folder above the shown one renamed, and a new one under its old name.
mv "$folder/project" "$folder/project.old"
mkdir -p "$folder/project/shown"
echo "not listed" >"$folder/project/shown/alpha.txt"
wait_line "folder $folder/project.old/shown"
echo g >"$folder/project.old/shown/gamma.txt"
wait_line "rows alpha.txt beta.txt gamma.txt"
click_row alpha.txt
xdotool key --window "$id" Delete
wait_line "rows beta.txt gamma.txt"
[ ! -e "$folder/project.old/shown/alpha.txt" ] || fail "the listed alpha.txt is still there"
[ "$(cat "$folder/project/shown/alpha.txt")" = "not listed" ] || fail "the other alpha.txt was touched"

# 2. A delete that can do nothing: the row stays and the demo says why.
chmod 555 "$folder/project.old/shown"
click_row beta.txt
xdotool key --window "$id" Delete
wait_in "$output" "Cannot delete \"beta.txt\": Access is denied."
chmod 755 "$folder/project.old/shown"
[ -e "$folder/project.old/shown/beta.txt" ] || fail "beta.txt went"
echo d >"$folder/project.old/shown/delta.txt"
wait_line "rows beta.txt gamma.txt delta.txt"

# 3. No path leads to the folder, then one does again.
chmod 000 "$folder/project.old"
wait_line "message The folder \"shown\" can no longer be reached: Access is denied."
chmod 755 "$folder/project.old"
wait_line "rows beta.txt delta.txt gamma.txt"
stop_demo
echo "all steps passed"
