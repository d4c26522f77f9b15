#!/usr/bin/env bash
# closesslowly.sh WORK: a window script whose demo (a stand-in without a window) takes long to close
# when asked (it ignores SIGTERM, as a demo busy in its exit may), waiting for a report that never
# comes. Run by a test under `timeout -k GRACE LIMIT xvfb-run ...` as the window tests run their
# scripts: once the limit and its grace are over, the script and its demo should be gone and the
# test's output closed, whatever the script's clean-up still waits for (DEMO_CLOSE_SECONDS).
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../demos/common/demowindow.sh
. "$here/../../../demos/common/demowindow.sh"
python3 -c 'import signal, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); print("started", flush=True); time.sleep(600)' \
  >"$work/stand-in.out" 2>&1 &
pid=$!
on_exit 'echo "clean-up ended"'
# ("waiting" once the stand-in ignores SIGTERM.)
for _ in $(seq 1 600); do grep -q started "$work/stand-in.out" && break; pause 0.05; done
grep -q started "$work/stand-in.out" && echo "waiting"
for _ in $(seq 1 6000); do pause 0.1; done
