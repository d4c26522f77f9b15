#!/usr/bin/env bash
# stoppedtwice.sh SCRIPT WORK: runs the demo script SCRIPT (demos/common/screenshot.sh or
# contextmenu.sh) with a stand-in for a demo that never comes to rest, that writes to the script's
# output (as a demo prints its row count) and that takes SIGTERM as a request to close it does not
# follow. The script is stopped from outside (SIGTERM) while it waits for the demo to come to rest,
# and again while its clean-up waits for the demo to close (a person's second Ctrl-C or kill, a
# time limit's second word). Prints how long the script's output stayed open afterwards and whether
# the stand-in ran on:
#   "output closed after N s" or "output still open after N s"
#   "left running: demo"
# Every wait is bounded; whatever is left running is ended at the close.
set -euo pipefail
script=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
path=$here/../../../demos/common/$script
cp "$here/stubborndemo.py" "$work/stand-in"
case $script in
  screenshot.sh) args=("$work/out.png" stand-in "$work/stand-in") ;;
  contextmenu.sh) args=("$work/out.png" stand-in 10 10 "$work/stand-in") ;;
  *) echo "stoppedtwice.sh: no script $script" >&2; exit 1 ;;
esac
# The script's output goes through a pipe, as to the test that runs it: the reader sees its end once
# no process holds the pipe any more. (The scripts give a demo a minute to close; 5 s here.)
export DEMO_CLOSE_SECONDS=5
(bash "$path" "${args[@]}" 2>&1 || true) | { cat >"$work/said"; echo closed >"$work/closed"; } &
reader=$!
# waits_for TEXT COUNT: the script's output holds TEXT COUNT times (at most 30 s).
said() { [ "$(grep -c "$1" "$work/said" 2>/dev/null || true)" -ge "$2" ]; }
waits_for() {
  local deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do said "$1" "$2" && return 0; sleep 0.05; done
  echo "stoppedtwice.sh: no \"$1\" ($2) from the script" >&2
  cat "$work/said" >&2
  return 1
}
waits_for "started" 1
demo=$(sed -n 's/^stand-in \([0-9]*\) started$/\1/p' "$work/said")
sp=$(ps -o ppid= -p "$demo" | tr -d ' ')
kill -TERM "$sp"
waits_for "asked to close" 1
kill -TERM "$sp" 2>/dev/null || true
start=$SECONDS
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ] && [ ! -e "$work/closed" ]; do sleep 0.05; done
if [ -e "$work/closed" ]; then echo "output closed after $((SECONDS - start)) s"; else echo "output still open after $((SECONDS - start)) s"; fi
if [ -e "/proc/$demo" ] && [ "$(sed 's/.*) //' "/proc/$demo/stat" 2>/dev/null | cut -d ' ' -f 1)" != Z ]; then
  echo "left running: demo"
  kill -KILL "$demo" 2>/dev/null || true
fi
wait "$reader" 2>/dev/null || true
echo "the script said:"
cat "$work/said"
