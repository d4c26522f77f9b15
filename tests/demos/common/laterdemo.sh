#!/usr/bin/env bash
# laterdemo.sh EVENTS PATTERN OTHER -- SCRIPT...: runs SCRIPT (a window script) in the current X
# display and, once the report file EVENTS has a line matching PATTERN (grep -E), starts the command
# OTHER (another demo, given as one word of shell) beside it, as a second window test or a user does
# on a shared display: its window is shown after the script's demo's and takes the keyboard focus, as
# the demos' windows do where no window manager runs. Ends OTHER when SCRIPT ends and exits with
# SCRIPT's status.
set -uo pipefail
events=$1
pattern=$2
other=$3
[ "$4" = -- ] || { echo "laterdemo.sh: -- expected" >&2; exit 2; }
shift 4
"$@" &
script=$!
otherpid=
trap '[ -n "$otherpid" ] && { kill "$otherpid" 2>/dev/null; wait "$otherpid" 2>/dev/null; }' EXIT
while kill -0 "$script" 2>/dev/null; do
  if grep -qE -- "$pattern" "$events" 2>/dev/null; then
    bash -c "$other" >/dev/null 2>&1 &
    otherpid=$!
    echo "laterdemo.sh: another demo started once the report said \"$(grep -E -- "$pattern" "$events" | head -n 1)\""
    break
  fi
  sleep 0.05
done
wait "$script"
exit $?
