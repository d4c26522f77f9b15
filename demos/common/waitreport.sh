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
# PATTERN (grep with GREP-OPTION) while the demo runs, as long as wait_end allows (demowindow.sh);
# ends the script with MESSAGE when the demo ends or the wait's end has come without it.
wait_count() {
  local end was=${waiting_for:-}
  end=$(wait_end)
  waiting_for="\"$2\" in the demo's report"
  while before_end "$end"; do
    [ "$(grep -c "$1" -- "$2" "$events" || true)" -ge "$3" ] && { waiting_for=$was; return 0; }
    running "$pid" || break
    pause 0.05
  done
  echo "$(basename "$0"): $4$(running "$pid" || echo " (the demo ended)")" >&2
  exit 1
}

# wait_more PATTERN COUNT MESSAGE: waits until more than COUNT lines of "$events" match PATTERN (an
# extended regular expression).
wait_more() { wait_count -E "$1" $(($2 + 1)) "$3"; }

# wait_line LINE [COUNT]: waits until "$events" holds LINE COUNT times (1 by default).
wait_line() { wait_count -xF "$1" "${2:-1}" "the demo did not report \"$1\""; }
