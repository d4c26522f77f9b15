#!/usr/bin/env bash
# screenshot.sh [--wait SECONDS] OUT.png WINDOW PROGRAM [ARGUMENT...]: the start-wait-import run every
# demo's screenshot.sh shares. Starts PROGRAM with its ARGUMENTs and "--save OUT-form.png
# --exit-after 300000" in the current X display, waits (at most SECONDS, 60 by default) until the demo
# has saved its own picture of the form, that is until it has come to rest, then saves a screenshot of
# the window whose name matches the xdotool pattern WINDOW (ImageMagick `import`) to OUT.png and closes
# the demo (SIGTERM, which its window system takes as a request to close; the long --exit-after only
# ends a demo left behind). The demo prints its row count. Fails when the demo ends or the time runs
# out before it came to rest, or when the demo fails.
set -euo pipefail
seconds=60
if [ "${1:-}" = "--wait" ]; then
  seconds=$2
  shift 2
fi
out=$1
window=$2
prog=$3
shift 3
own=${out%.png}-form.png
rm -f "$own"
. "$(dirname "${BASH_SOURCE[0]}")/demowindow.sh"
# Whatever ends the script ends the demo too (it would hold the caller's output until --exit-after).
trap stop_demo EXIT
"$prog" "$@" --save "$own" --exit-after 300000 &
pid=$!
deadline=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$deadline" ]; do
  [ -s "$own" ] && break
  kill -0 "$pid" 2>/dev/null || break
  pause 0.1
done
if [ ! -s "$own" ]; then
  echo "screenshot.sh: the demo did not come to rest" >&2
  stop_demo || true
  exit 1
fi
id=$(demo_window "$window")
shoot_demo "$out"
stop_demo
[ "$demo_status" = 0 ] || { echo "screenshot.sh: the demo ended with status $demo_status" >&2; exit 1; }
