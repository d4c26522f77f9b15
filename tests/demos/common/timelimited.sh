#!/usr/bin/env bash
# timelimited.sh WORK: a folder script's wait for a report that never comes, with a stand-in for the
# demo that closes when asked, the script run under a time limit that stops it as `timeout` does:
# SIGTERM to the whole process group, the script's own `sleep` between two looks of the wait among
# it. The script should end through its clean-up and say that it was stopped, and while waiting for
# what ("stopped (SIGTERM) while waiting for a report that never comes").
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
demo=dragdrop way=time-limit events=/dev/null fixtures=/dev/null wait_seconds=600
# shellcheck source=folderlib.sh
. "$here/folderlib.sh"
python3 -c 'import time; print("started", flush=True); time.sleep(600)' >"$work/out" 2>&1 &
pid=$!
trap 'stop_demo 10 || true; echo "clean-up ran"' EXIT
never() { return 1; }
wait_until "a report that never comes" never
