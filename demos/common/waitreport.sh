# Sourced by the scripts that drive a demo's window with xdotool.
. "$(dirname "${BASH_SOURCE[0]}")/demowindow.sh"
#
# start_demo PROGRAM ARGS...: empties the report file "$events", starts the demo in the background with
# ARGS and "--events $events", keeps its process in "$pid" and ends it (stop_demo) when the script ends.
start_demo() {
  rm -f "$events"
  : >"$events"
  trap stop_demo EXIT
  "$@" --events "$events" &
  pid=$!
}

# wait_count GREP-OPTION PATTERN MIN MESSAGE: waits until at least MIN lines of "$events" match
# PATTERN (grep with GREP-OPTION) while the demo runs; ends the script with MESSAGE when the demo
# ends or a minute (DEMO_WAIT_SECONDS) passes without it.
wait_count() {
  local deadline=$((SECONDS + ${DEMO_WAIT_SECONDS:-60}))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(grep -c "$1" -- "$2" "$events" || true)" -ge "$3" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
  done
  echo "$(basename "$0"): $4" >&2
  exit 1
}

# wait_more PATTERN COUNT MESSAGE: waits until more than COUNT lines of "$events" match PATTERN (an
# extended regular expression).
wait_more() { wait_count -E "$1" $(($2 + 1)) "$3"; }

# wait_line LINE [COUNT]: waits until "$events" holds LINE COUNT times (1 by default).
wait_line() { wait_count -xF "$1" "${2:-1}" "the demo did not report \"$1\""; }
