# Sourced by the scripts that drive a demo's window with xdotool, once the demo runs in the
# background with its process in "$pid".
#
# demo_window NAME [OPTION...]: prints the demo's X window whose name matches the xdotool pattern
# NAME (OPTIONs go to xdotool search, e.g. --onlyvisible), waiting until the window is there. The
# window is found by its process (_NET_WM_PID) as well as by its name: the display may be shared with
# other programs, and the demo of a test before may still be closing a window of the same name.
demo_window() {
  local name=$1 found=
  shift
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    found=$(xdotool search --all --pid "$pid" "$@" --name "$name" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$found" ]; then
    echo "$(basename "$0"): no window \"$name\" of the demo (process $pid)" >&2
    ps -o pid=,stat=,etime=,args= -p "$pid" >&2 || echo "(the demo has ended)" >&2
    local w
    for w in $(xdotool search --name "$name" 2>/dev/null); do
      echo "window $w \"$(xdotool getwindowname "$w" 2>/dev/null)\" of process $(xdotool getwindowpid "$w" 2>/dev/null)" >&2
    done
    return 1
  fi
  echo "$found"
}

# stop_demo: asks the demo "$pid" to close (SIGTERM, which its window system takes as a request to
# close), ends it if it has not within a minute, and waits for it: its window is gone before the
# script ends.
stop_demo() {
  kill -TERM "$pid" 2>/dev/null || return 0
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# shoot_demo OUT.png: a screenshot of the demo's window "$id" (ImageMagick `import`), raised first: a
# screenshot is of what the screen shows there, and another program's window may lie over it.
shoot_demo() {
  xdotool windowraise "$id"
  import -window "$id" "png:$1"
}
