#!/usr/bin/env bash
# overwindow.sh NAME COMMAND...: runs COMMAND (a window script) in the current X display beside a
# window of another program named NAME that lies over each window shown after it (overwindow.py), as
# a display shared with other programs has them. Prints what that window took, and exits with
# COMMAND's status.
set -uo pipefail
name=$1
shift
log=$(mktemp)
/usr/bin/python3 "$(dirname "$0")/overwindow.py" "$name" >"$log" 2>&1 &
other=$!
trap 'kill "$other" 2>/dev/null; wait "$other" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 600); do
  grep -qx shown "$log" && break
  kill -0 "$other" 2>/dev/null || { echo "overwindow.sh: the other window did not show: $(cat "$log")" >&2; exit 1; }
  sleep 0.05
done
"$@"
status=$?
echo "the other program's window: $(grep -c '^over' "$log") times over a window shown after it, $(grep -c '^took' "$log") presses took"
exit "$status"
