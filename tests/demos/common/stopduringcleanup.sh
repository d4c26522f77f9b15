#!/usr/bin/env bash
# stopduringcleanup.sh SCRIPT WAY WORK [SIGNAL]: runs the folder script SCRIPT (folderstates.sh or
# folderroutes.sh) on WAY with a stand-in for the drag-and-drop demo that reports the folder's first
# rows and then nothing, and that takes SIGTERM as a request to close it does not follow. The script's
# wait for the next report fails and its clean-up asks the stand-in to close; while the clean-up waits
# for it, the script is stopped from outside (SIGTERM, as a test's time limit stops it). Prints what
# the script said, how long its output stayed open afterwards, and which of its processes ran on:
#   "output closed after N s" or "output still open after N s"
#   "left running: demo" / "left running: PID ARGS" for each process of the script still running
# Every wait is bounded; whatever is left running is ended at the close.
set -euo pipefail
script=$1
way=$2
work=$3
signal=${4:-TERM}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/run"
cp "$here/stubborndemo.py" "$work/stand-in"
# The script's output goes through a pipe, as to the test that runs it: the reader sees its end once
# no process holds the pipe any more.
# (The clean-up waits 5 s for the stand-in, which does not close, in place of the 30 s it gives a demo.)
export FOLDERSTATES_WAIT=2 FOLDERROUTES_WAIT=2 DEMO_CLOSE_SECONDS=5
(status=0; bash "$here/$script" dragdrop "$work/stand-in" "$work/run" "$way" 2>&1 || status=$?; echo "script ended with status $status") |
  { cat >"$work/said"; echo closed >"$work/closed"; } &
reader=$!
# The script (the pipeline's first process runs it; the runner is the subshell).
deadline=$((SECONDS + 60))
sp=
while [ "$SECONDS" -lt "$deadline" ]; do
  sp=$(pgrep -f "^bash $here/$script dragdrop $work/stand-in" | head -n 1 || true)
  [ -n "$sp" ] && grep -q "asked to close" "$work/run/output.txt" 2>/dev/null && break
  [ -e "$work/closed" ] && break
  sleep 0.05
done
if ! grep -q "asked to close" "$work/run/output.txt" 2>/dev/null; then
  wait "$reader" 2>/dev/null || true
  cat "$work/said" >&2
  # (Status 77: the way needs mounts that cannot be made here.)
  grep -q "script ended with status 77" "$work/said" 2>/dev/null && exit 77
  echo "stopduringcleanup.sh: the clean-up never asked the stand-in to close" >&2
  exit 1
fi
[ -n "$sp" ] || { echo "stopduringcleanup.sh: no script process" >&2; exit 1; }
demo=$(sed -n 's/^stand-in \([0-9]*\) started$/\1/p' "$work/run/output.txt")
children=$(pgrep -P "$sp" | tr '\n' ' ')
kill -"$signal" "$sp"
start=$SECONDS
deadline=$((SECONDS + 45))
while [ "$SECONDS" -lt "$deadline" ] && [ ! -e "$work/closed" ]; do sleep 0.05; done
if [ -e "$work/closed" ]; then echo "output closed after $((SECONDS - start)) s"; else echo "output still open after $((SECONDS - start)) s"; fi
alive() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 1)" != Z ]; }
for p in $demo $children; do
  if alive "$p"; then
    if [ "$p" = "$demo" ]; then echo "left running: demo"; else echo "left running: $p $(tr '\0' ' ' <"/proc/$p/cmdline")"; fi
    kill -KILL "$p" 2>/dev/null || true
  fi
done
wait "$reader" 2>/dev/null || true
echo "the script said:"
cat "$work/said"
