#!/usr/bin/env bash
# listed.sh PROGRAM WORK NAME...: the audio demo in the current X display lists the music folder;
# once it has reported a play time for the row of every NAME, prints its last report (--events, in
# WORK) and ends it.
set -euo pipefail
prog=$1
work=$2
shift 2
here=$(dirname "$0")
events=$work/events
. "$here/../../../demos/common/waitreport.sh"
. "$here/audioreport.sh"

start_demo "$prog" --list >"$work/output.txt" 2>&1
timed() {
  for name in "$@"; do [ -n "$(latest playtime "$name")" ] || return 1; done
}
wait_for "not every row was shown" timed "$@"
last_report
