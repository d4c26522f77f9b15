#!/usr/bin/env bash
# demoends.sh KIND WORK: a stand-in for a demo (a program without a window) ended as the window
# scripts end their demo: stop_demo, and drop_tracer first where strace holds it at its first
# inotify_init1 as folderroutes.sh holds a demo. Prints "stop_demo answered N", what it said, and
# "gone" once the stand-in has ended.
#   closes               ends on SIGTERM
#   stopped              stopped (SIGSTOP) when it is asked to close; ends on SIGTERM once woken
#   does-not-close       ignores SIGTERM
#   held-closes          held by strace, which is then dropped; ends on SIGTERM
#   held-does-not-close  held by strace, which is then dropped; ignores SIGTERM
set -euo pipefail
kind=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../demos/common/demowindow.sh
. "$here/../../../demos/common/demowindow.sh"
# (folderlib.sh needs these to be set; its `fail` is not used here.)
demo=dragdrop way=$kind events=/dev/null fixtures=/dev/null wait_seconds=20
# shellcheck source=folderlib.sh
. "$here/folderlib.sh"

stand_in='
import ctypes, signal, sys, time
if sys.argv[1] == "ignores": signal.signal(signal.SIGTERM, signal.SIG_IGN)
ctypes.CDLL(None).inotify_init1(0)
print("started", flush=True)
time.sleep(600)
'
case $kind in
  closes | stopped | held-closes) term=ends ;;
  *) term=ignores ;;
esac
tracer=
case $kind in
  held-*)
    command -v strace >/dev/null || { echo "demoends.sh: strace missing" >&2; exit 77; }
    strace -f -o "$work/strace.log" -e trace=inotify_init1 -e inject=inotify_init1:signal=SIGSTOP:when=1 \
      python3 -c "$stand_in" "$term" >"$work/out" 2>&1 &
    tracer=$!
    held() { grep -q 'stopped by SIGSTOP' "$work/strace.log" 2>/dev/null; }
    for _ in $(seq 1 400); do held && break; sleep 0.05; done
    held || { echo "demoends.sh: the stand-in was not held" >&2; exit 1; }
    pid=$(pgrep -P "$tracer" | head -n 1)
    drop_tracer
    echo "after drop_tracer: traced by $(awk '/^TracerPid:/ { print $2 }' "/proc/$pid/status"), state $(sed 's/.*) //' "/proc/$pid/stat" | cut -d ' ' -f 1)"
    ;;
  *)
    python3 -c "$stand_in" "$term" >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 1 400); do grep -q started "$work/out" && break; sleep 0.05; done
    [ "$kind" = stopped ] && kill -STOP "$pid"
    ;;
esac
answer=0
stop_demo 3 || answer=$?
echo "stop_demo answered $answer"
running "$pid" || echo "gone"
