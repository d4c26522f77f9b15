#!/usr/bin/env bash
# contextmenu.sh OUT.png WINDOW X Y PROGRAM [ARGUMENT...]: starts PROGRAM with its ARGUMENTs and
# "--save OUT-form.png --menu OUT.menu --exit-after 300000" in the current X display, waits until the
# demo has come to rest (it saved its own picture of the form), clicks the row at window point (X, Y)
# and right-clicks it with xdotool, waits until the demo reports the open menu (it writes the menu's
# box, "left top right bottom", to OUT.menu, once the menu is drawn in the window), saves a
# screenshot of the window (ImageMagick `import`) to OUT.png, closes the menu with Escape and the demo
# (SIGTERM, which its window system takes as a request to close). It never sleeps a fixed time.
set -euo pipefail
out=$1
window=$2
x=$3
y=$4
prog=$5
shift 5
own=${out%.png}-form.png
menu=${out%.png}.menu
rm -f "$own" "$menu"
. "$(dirname "${BASH_SOURCE[0]}")/demowindow.sh"
# Whatever ends the script ends the demo too (it would hold the caller's output until --exit-after).
trap stop_demo EXIT
"$prog" "$@" --save "$own" --menu "$menu" --exit-after 300000 &
pid=$!
wait_for() {
  local wait_until
  wait_until=$(wait_end)
  while before_end "$wait_until"; do
    [ -s "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    pause 0.1
  done
  return 1
}
if ! wait_for "$own"; then
  echo "contextmenu.sh: the demo did not come to rest" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
id=$(demo_window "$window")
# (The window takes the motion and the two clicks in their order, however late it gets to them.)
# The presses go where the pointer is: the demo's window on top of any other there.
click_at "$x" "$y" 1 3
if ! wait_for "$menu"; then
  echo "contextmenu.sh: no menu opened" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
shoot_demo "$out"
xdotool key --window "$id" Escape
stop_demo
[ "$demo_status" = 0 ] || { echo "contextmenu.sh: the demo ended with status $demo_status" >&2; exit 1; }
