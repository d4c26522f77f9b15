#!/usr/bin/env bash
# picture-memory.sh PROGRAM PICTURE_DIR [CYCLES]: the memory a picture listing costs in the picture
# demo, driven as a user drives it. Runs PROGRAM (TutorialTolvexPictures) in the current X display with
# PICTURE_DIR as the XDG pictures folder; then CYCLES times (1 by default) presses "List", waits until
# every row has come to rest (the demo's --events report), presses End and waits again, presses
# "Clear all" and waits until the view is empty. Prints, in MB:
#   before   resident memory before the first "List" (VmRSS of /proc/PID/status)
#   peak     the highest resident memory of the run (VmHWM)
#   after    resident memory after the last "Clear all"
#   in_use   what malloc holds in use then, and per arena its size and what it holds in use
#            (malloc_stats through gdb; the demo's standard error)
# Needs xdotool and gdb. Example, in a virtual display, with 2,000 small photos (ImageMagick):
#   mkdir /tmp/pics && for i in $(seq 0 7); do
#     convert -size 640x480 -seed $((i + 3)) plasma:fractal -blur 0x2 -quality 60 /tmp/base$i.jpg; done
#   for i in $(seq -w 0 1999); do cp /tmp/base$((10#$i % 8)).jpg /tmp/pics/p$i.jpg; done
#   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bench/tools/picture-memory.sh \
#     build/rel/demos/TutorialTolvexPictures/TutorialTolvexPictures /tmp/pics
set -euo pipefail
prog=$1
pictures=$(realpath "$2")
cycles=${3:-1}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
printf 'XDG_PICTURES_DIR="%s"\n' "$pictures" >"$work/user-dirs.dirs"
count=$(find "$pictures" -mindepth 1 -maxdepth 1 | wc -l)
events=$work/events
: >"$events"
XDG_CONFIG_HOME=$work "$prog" --events "$events" >"$work/out" 2>"$work/err" &
pid=$!
id=$(xdotool search --sync --name "Tutorial Tolvex Pictures" | head -n 1)
sleep 1
status() { awk -v k="$1:" '$1 == k { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }
read -r width height < <(xdotool getwindowgeometry "$id" | awk -F'[ x]+' '/Geometry/ { print $3, $4 }')
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
# wait_rows N: until the report's last "rows" line names N rows (the view at rest).
wait_rows() {
  for _ in $(seq 12000); do
    local last
    last=$(grep '^rows' "$events" | tail -n 1 || true)
    [ -n "$last" ] && [ "$(($(wc -w <<<"$last") - 1))" -eq "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "the demo ended" >&2; exit 1; }
    sleep 0.05
  done
  echo "the view did not come to rest with $1 rows" >&2
  exit 1
}
# A row far from the others is reported at rest only once it has come to rest with them: wait for the
# report to name the rows, then for it to stay as it is for a while.
settle() {
  local lines=-1
  while [ "$lines" != "$(wc -l <"$events")" ]; do
    lines=$(wc -l <"$events")
    sleep 1
  done
}
before=$(status VmRSS)
for _ in $(seq "$cycles"); do
  : >"$events"
  click 48 $((height - 50))          # List
  wait_rows "$count"
  xdotool mousemove --window "$id" 400 200 click 1 key End
  settle
  : >"$events"
  click $((width - 90)) $((height - 60))   # Clear all
  wait_rows 0
  settle
done
after=$(status VmRSS)
peak=$(status VmHWM)
: >"$work/err"
gdb -p "$pid" -batch -ex 'call (void) malloc_stats()' >/dev/null 2>&1
sleep 0.5
echo "pictures $count"
echo "before_mb $before"
echo "peak_mb $peak"
echo "after_clear_mb $after"
awk '/^Arena/ { arena = $2 } /system bytes/ { sys = $4 } /in use bytes/ {
       if (arena != "") printf "arena %s system_mb %.1f in_use_mb %.1f\n", arena, sys / 1048576, $5 / 1048576 }
     /^Total/ { arena = "" } ' "$work/err"
awk '/^Total/ { t = 1 } t && /in use bytes/ { printf "in_use_mb %.1f\n", $5 / 1048576; exit }' "$work/err"
