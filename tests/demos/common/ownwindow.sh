#!/usr/bin/env bash
# ownwindow.sh PROGRAM NAME: starts the demo PROGRAM twice in the current X display, the second once
# the first one's window (named as the xdotool pattern NAME) is there, and finds the second one's
# window as the window scripts do (demo_window). Prints "first PID WINDOW" for the first demo and
# "second PID WINDOW OWNER" for the second, OWNER being the process the window found says it belongs
# to. Closes both.
set -euo pipefail
prog=$1
name=$2
. "$(dirname "${BASH_SOURCE[0]}")/../../../demos/common/demowindow.sh"
on_exit 'pid=${first:-}; stop_demo || demo_closed=1'
"$prog" --exit-after 120000 >/dev/null 2>&1 &
pid=$!
first=$pid
echo "first $pid $(demo_window "$name")"
"$prog" --exit-after 120000 >/dev/null 2>&1 &
pid=$!
own=$(demo_window "$name")
echo "second $pid $own $(xdotool getwindowpid "$own")"
