# Sourced by the scripts that drive a demo's window with xdotool.
#
# start_demo PROGRAM ARGS...: empties the report file "$events", starts the demo in the background with
# ARGS and "--events $events", keeps its process in "$pid" and ends it when the script ends.
start_demo() {
  rm -f "$events"
  : >"$events"
  "$@" --events "$events" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
}

# wait_more PATTERN COUNT MESSAGE: waits until more than COUNT lines of "$events" match PATTERN (an
# extended regular expression) while the demo runs; else ends the script with MESSAGE.
wait_more() {
  for _ in $(seq 1200); do
    [ "$(grep -cE -- "$1" "$events" || true)" -gt "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$(basename "$0"): $3" >&2
  exit 1
}

# wait_line LINE [COUNT] waits until
# the demo's report file "$events" holds LINE COUNT times (1 by default) while the demo ("$pid")
# runs, and ends the script with an error when the demo ends or a minute passes without it.
wait_line() {
  local want=${2:-1}
  for _ in $(seq 1200); do
    [ "$(grep -cxF -- "$1" "$events" || true)" -ge "$want" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$(basename "$0"): the demo did not report \"$1\"" >&2
  exit 1
}
