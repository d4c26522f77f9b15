#!/usr/bin/env bash
# changes.sh PROGRAM WORK OUTPUT: the drag-and-drop demo in the current X display, its left view on a
# folder that other programs change, driven with xdotool; each step waits for the demo to report
# what the view shows (--events). The demo's standard output (its messages) goes to OUTPUT.
#  1. Enter on a folder that cannot be read: the view says so. Backspace goes back.
#  2. Files saved the usual way (written as NAME.part and renamed at once), then a storm of creates,
#     renames and deletes: the rows come to equal the folder.
#  2b. The listed folder made unreadable, files made and renamed in it, readable again: every entry
#     gets its row.
#  3. Enter on "shown"; another program renames it to "moved" and makes a new "shown" with another
#     alpha.txt: the view follows to "moved"; Delete on alpha.txt trashes the listed file only.
#     "moved" removed: the view says so.
# As the superuser the demo runs without the rights that pass over permissions, as any user runs.
set -euo pipefail
prog=$1
work=$2
output=$3
events=$work/events
folder=$work/files
rm -rf "$folder" "$events"
mkdir -p "$folder/shown" "$folder/locked"
echo m >"$folder/m.txt"
echo listed >"$folder/shown/alpha.txt"
echo inside >"$folder/locked/inside.txt"
chmod 000 "$folder/locked"
: >"$events"

fail() {
  echo "$(basename "$0"): $1" >&2
  tail -n 30 "$events" >&2 || true
  stop_demo || true
  exit 1
}

run=("$prog")
dropped=-dac_override,-dac_read_search
if [ "$(id -u)" = 0 ]; then run=(setpriv "--bounding-set=$dropped" "$prog"); fi
. "$(dirname "${BASH_SOURCE[0]}")/../../../demos/common/demowindow.sh"
on_exit 'chmod 755 "$folder" "$folder/locked" 2>/dev/null || true'
"${run[@]}" "$folder" --list --exit-after 300000 --events "$events" >"$output" 2>&1 &
pid=$!
id=$(demo_window "Tutorial Tolvex Filesystem Drag & Drop")

# wait_line LINE [COUNT]: waits while the demo runs until it reported LINE COUNT times (1 by default).
wait_line() {
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    [ "$(grep -cxF -- "$1" "$events" || true)" -ge "${2:-1}" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
  done
  fail "the demo did not report \"$1\""
}

# wait_rows_equal_folder: waits until the last rows the demo reported are the folder's entries.
wait_rows_equal_folder() {
  local want got=""
  want=$(find "$folder" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    got=$(grep '^rows' "$events" | tail -n 1 | cut -c 5- | tr ' ' '\n' | sed '/^$/d' | sort)
    [ "$got" = "$want" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
  done
  local missing extra
  missing=$(comm -23 <(echo "$want") <(echo "$got") | sed '/^$/d' | wc -l)
  extra=$(comm -13 <(echo "$want") <(echo "$got") | sed '/^$/d' | wc -l)
  fail "$1: $missing of $(echo "$want" | wc -l) entries have no row, $extra rows have no entry"
}

# click_row NAME: clicks the row of NAME where the demo last reported it.
click_row() {
  local at
  at=$(grep "^row $1 " "$events" | tail -n 1 | cut -d' ' -f3-)
  [ -n "$at" ] || fail "no row for $1"
  # shellcheck disable=SC2086
  click_at $at 1
}

wait_line "rows locked shown m.txt"

# 1. A folder that cannot be read.
click_row locked
xdotool key --window "$id" Return
wait_line "message Cannot read \"locked\": Access is denied."
xdotool key --window "$id" BackSpace
wait_line "folder $folder" 2

# 2. Twenty downloads, each written under a temporary name and renamed at once.
for i in $(seq 1 20); do
  echo "download $i" >"$folder/saved$i.part"
  mv "$folder/saved$i.part" "$folder/saved$i.txt"
done
wait_rows_equal_folder "twenty files saved through a temporary name"
# A storm: 40 files created under a temporary name and renamed, one in four removed again, one in
# five renamed a second time; 30 remain.
for i in $(seq 1 40); do
  echo "$i" >"$folder/s$i.part"
  mv "$folder/s$i.part" "$folder/s$i.txt"
  if [ $((i % 4)) = 0 ]; then rm "$folder/s$i.txt"; elif [ $((i % 5)) = 0 ]; then mv "$folder/s$i.txt" "$folder/r$i.txt"; fi
done
rm "$folder/saved3.txt"
mv "$folder/saved4.txt" "$folder/saved5.txt"
wait_rows_equal_folder "after a storm of creates, renames and deletes"

# 2b. The listed folder loses its read permission while two files are made and one is renamed in it:
# the view says it cannot be read; readable again (and touched), every entry has its row.
chmod 000 "$folder"
wait_line "message Cannot read \"files\": Access is denied."
echo one >"$folder/made-while-locked-1.txt"
echo two >"$folder/made-while-locked-2.txt"
mv "$folder/saved1.txt" "$folder/renamed-while-locked.txt"
chmod 755 "$folder"
touch "$folder"
wait_rows_equal_folder "the folder readable again"

# 3. The shown folder renamed, and a new one under its old name.
click_row shown
xdotool key --window "$id" Return
wait_line "rows alpha.txt"
mv "$folder/shown" "$folder/moved"
mkdir "$folder/shown"
echo "not listed" >"$folder/shown/alpha.txt"
wait_line "folder $folder/moved"
click_row alpha.txt
xdotool key --window "$id" Delete
wait_line "rows" 3  # (the first two: the folders that could not be read)
[ ! -e "$folder/moved/alpha.txt" ] || fail "the listed alpha.txt is still there"
[ "$(cat "$folder/shown/alpha.txt")" = "not listed" ] || fail "the other alpha.txt was touched"
rm -rf "$folder/moved"
wait_line "message The folder \"moved\" no longer exists."
stop_demo
echo "all steps passed"
