#!/usr/bin/env bash
# resizecycle.sh OUTDIR WINDOW CYCLES SIZES PROGRAM [ARGUMENT...]: starts a demo in the current X
# display with its ARGUMENTs and "--layout OUTDIR/layout", finds its window by the xdotool name
# pattern WINDOW and waits for the demo's first layout report. Then, CYCLES times, resizes the real
# window (xdotool windowsize) through SIZES ("WxH" words; "max" is the whole screen, "first" the size
# the window was shown at), each time waiting for the demo to report that it settled at that size.
# A word of sizes joined by "+" ("800x600+700x500+640x480") resizes to each in a burst, as a border
# dragged by the user does, and waits for the last one only.
# After each report, the reported layout goes to OUTDIR/STEP-WxH.layout and a screenshot of the
# window (ImageMagick `import`) to OUTDIR/STEP-WxH.png; OUTDIR/steps lists "STEP W H" a line, the
# first step (0) being the size the window was shown at.
set -euo pipefail
out=$1
window=$2
cycles=$3
sizes=$4
shift 4
report="$out/layout"
: >"$report"
. "$(dirname "${BASH_SOURCE[0]}")/../../../demos/common/demowindow.sh"
trap 'stop_demo || true' EXIT
"$@" --layout "$report" >"$out/output" 2>&1 &
pid=$!
# settled W H COUNT: waits until the demo reported COUNT times that it settled at W x H; prints the
# number of the last such report.
settled() {
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    local n
    n=$(grep -c "^settled [0-9]* $1 $2\$" "$report" || true)
    if [ "$n" -ge "$3" ]; then
      grep "^settled [0-9]* $1 $2\$" "$report" | tail -n 1 | cut -d' ' -f2
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
  done
  echo "resizecycle.sh: the demo did not report its layout at $1 x $2 (reports: $(tr '\n' ';' <"$report"))" >&2
  exit 1
}
# (A demo that could not open its window on the display says so and runs on without it: the wait
# ends there, with what it said. Else it lasts up to the test's time limit.)
demo_output=$out/output
id=$(demo_window "$window")
# The pointer away from the window: a row under it would show its hover face in one shot only.
xdotool mousemove 0 0
wait_until=$(wait_end)
while before_end "$wait_until"; do
  [ -s "$report" ] && break
  kill -0 "$pid" 2>/dev/null || break
  pause 0.05
done
[ -s "$report" ] || { echo "resizecycle.sh: no first layout report" >&2; exit 1; }
read -r _ _ w0 h0 <"$report"
read -r sw sh < <(xdotool getdisplaygeometry)
: >"$out/steps"
step=0
record() {  # record W H N
  cp "$report.$3" "$out/$step-$1x$2.layout"
  shoot_demo "$out/$step-$1x$2.png"
  echo "$step $1 $2" >>"$out/steps"
  step=$((step + 1))
}
record "$w0" "$h0" 1
for _ in $(seq "$cycles"); do
  for word in $sizes; do
    for size in ${word//+/ }; do
      case $size in
        max) w=$sw h=$sh ;;
        first) w=$w0 h=$h0 ;;
        *) w=${size%x*} h=${size#*x} ;;
      esac
      before=$(grep -c "^settled [0-9]* $w $h\$" "$report" || true)
      xdotool windowsize "$id" "$w" "$h"
    done
    n=$(settled "$w" "$h" $((before + 1)))
    record "$w" "$h" "$n"
  done
done
