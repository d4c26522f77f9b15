# Sourced by the scripts that drive a demo's window with xdotool, before they start the demo (its
# process then in "$pid", in the background).
#
# A signal that stops the script (SIGTERM, SIGHUP, SIGINT) is taken between its steps: the next look
# of a wait (pause) ends the script, through its EXIT trap, its clean-up. A handler that ended the
# script at once would cut short a clean-up already running and leave its demo running; here a signal
# during the clean-up is only noted, and the clean-up goes on, every step of it bounded.
stopped_by=
note_stop() {
  if [ -z "$stopped_by" ]; then
    stopped_by=$1
  else
    echo "$(basename "$0"): SIG$1 again; the script ends once its clean-up has run" >&2
  fi
  return 0
}
trap 'note_stop TERM' TERM
trap 'note_stop HUP' HUP
trap 'note_stop INT' INT

# pause SECONDS: the time between two looks of a wait; ends the script (through its clean-up) once a
# signal has asked it to stop. Never called by a clean-up.
pause() {
  # (A time limit's SIGTERM to the whole process group ends the sleep too.)
  sleep "$1" || true
  [ -z "$stopped_by" ] && return 0
  echo "$(basename "$0"): stopped (SIG$stopped_by)${waiting_for:+ while waiting for $waiting_for}" >&2
  exit $((128 + $(kill -l "$stopped_by")))
}

# wait_end: prints when a wait that starts now ends (seconds since the epoch), or nothing. A wait
# has no clock of its own: it lasts as long as the demo runs, up to the deadline of the test that
# runs the script (DEMO_DEADLINE, set with its time limit: testsupport::ScriptTimeLimit), or, when
# DEMO_WAIT_SECONDS is set, that many seconds. Without either, the time limit that runs the script
# ends the wait (its SIGTERM, taken by pause, which names what the script waited for).
wait_end() {
  if [ -n "${DEMO_WAIT_SECONDS:-}" ]; then
    echo $((EPOCHSECONDS + DEMO_WAIT_SECONDS))
  elif [ -n "${DEMO_DEADLINE:-}" ]; then
    echo "$DEMO_DEADLINE"
  fi
}
# before_end END: true while a wait that ends at END (wait_end) may go on.
before_end() { [ -z "$1" ] || [ "$EPOCHSECONDS" -lt "$1" ]; }

# demo_window NAME [OPTION...]: prints the demo's X window whose name matches the xdotool pattern
# NAME (OPTIONs go to xdotool search, e.g. --onlyvisible), waiting while the demo runs until the
# window is there (as long as wait_end allows: a loaded machine may take minutes to show it). The
# window is found by its process (_NET_WM_PID) as well as by its name: the display may be shared with
# other programs, and the demo of a test before may still be closing a window of the same name. When
# "$demo_output" names the file the demo's errors go to, a demo that says there that it could not
# open its window ends the wait at once.
demo_window() {
  local name=$1 found= end was=${waiting_for:-}
  shift
  end=$(wait_end)
  waiting_for="the window \"$name\" of the demo (process $pid)"
  while before_end "$end"; do
    found=$(xdotool search --all --pid "$pid" "$@" --name "$name" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] && break
    running "$pid" || break
    # A demo that could not open its window says so, and runs on without it.
    [ -n "${demo_output:-}" ] && grep -q "^no window on the display" "$demo_output" 2>/dev/null && break
    pause 0.05
  done
  waiting_for=$was
  if [ -z "$found" ]; then
    # (Asked once more for the report: what xdotool says when it cannot ask the display.)
    local said
    said=$(xdotool search --all --pid "$pid" "$@" --name "$name" 2>&1 >/dev/null | head -c 600 || true)
    [ -n "$said" ] && echo "xdotool said: $said" >&2
    echo "$(basename "$0"): no window \"$name\" of the demo (process $pid)$(running "$pid" && echo " by the test's deadline") on the display \"${DISPLAY:-}\"" >&2
    # What the demo said first (a long report may be cut in its middle: the causes come first).
    [ -n "${demo_output:-}" ] && [ -s "$demo_output" ] && head -n 12 "$demo_output" | sed 's/^/the demo said: /' >&2
    if ps -o pid=,stat=,etime=,args= -p "$pid" >&2; then
      { echo "its threads (id, state, waiting in):"; demo_threads; } >&2
      demo_stacks >&2
    else
      echo "(the demo has ended)" >&2
    fi
    local w
    for w in $(xdotool search --name "$name" 2>/dev/null); do
      echo "window $w \"$(xdotool getwindowname "$w" 2>/dev/null)\" of process $(xdotool getwindowpid "$w" 2>/dev/null)" >&2
    done
    # Every window the display has at the top, with its name and process, as the server tells them.
    echo "the display's top windows:" >&2
    xwininfo -root -children 2>&1 | sed -n 's/^ *\(0x[0-9a-f]*\) /\1 /p' | while read -r w rest; do
      echo "  $w $rest pid $(xprop -id "$w" _NET_WM_PID 2>&1 | sed 's/.*= //') map $(xwininfo -id "$w" 2>&1 | sed -n 's/.*Map State: //p')" >&2
    done
    return 1
  fi
  echo "$found"
}

# demo_threads: a line for each thread of the demo "$pid": its id, state, what it waits in, its name.
demo_threads() {
  local t
  for t in /proc/"$pid"/task/*; do
    echo "  ${t##*/} $(sed 's/.*) //' "$t/stat" 2>/dev/null | cut -d ' ' -f 1) $(cat "$t/wchan" 2>/dev/null) $(cat "$t/comm" 2>/dev/null)"
  done
}

# demo_stacks: where each thread of the demo "$pid" stands, as gdb tells it (within 30 s; nothing
# without gdb). Only a failing wait asks: a demo that never showed its window says why.
demo_stacks() {
  command -v gdb >/dev/null 2>&1 || return 0
  echo "its threads' stacks (the main thread first):"
  timeout 30 gdb -q -batch -p "$pid" -ex "thread apply all -ascending bt 30" 2>&1 | grep -E '^(Thread|#)' | head -n 200 || true
}

# running PID: the process runs (a zombie that its parent has not reaped yet has ended).
# (Read by the shell itself: a clean-up's look at the demo is no process a signal could end.)
running() {
  local stat state
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  state=${stat##*) }
  state=${state%% *}
  [ -n "$state" ] && [ "$state" != Z ]
}

# stop_demo [SECONDS]: asks the demo "$pid" to close (SIGTERM, which its window system takes as a
# request to close; woken first if it is stopped) and waits for it: its window is gone before the
# script ends. The demo's exit status is left in demo_status. A demo that has not closed within
# SECONDS (DEMO_CLOSE_SECONDS, else 60) is a window that cannot be closed: stop_demo says so, with
# what each of its threads was waiting in, kills it and fails. It never waits without end.
stop_demo() {
  local seconds=${1:-${DEMO_CLOSE_SECONDS:-60}} t
  demo_status=0
  [ -n "${pid:-}" ] || return 0
  if ! running "$pid"; then
    wait "$pid" 2>/dev/null || demo_status=$?
    return 0
  fi
  kill -CONT "$pid" 2>/dev/null || true
  kill -TERM "$pid" 2>/dev/null || true
  local deadline=$((SECONDS + seconds))
  # (A signal to the whole group may end a sleep: under `set -e` that would end the clean-up.)
  while [ "$SECONDS" -lt "$deadline" ] && running "$pid"; do sleep 0.05 || true; done
  if running "$pid"; then
    {
      echo "$(basename "$0"): the demo (process $pid) did not close within $seconds s of SIGTERM; its threads (id, state, waiting in):"
      demo_threads
    } >&2
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # (A demo that is not the script's child is not waited for: it is gone once the kill is through.)
    deadline=$((SECONDS + 10))
    while [ "$SECONDS" -lt "$deadline" ] && running "$pid"; do sleep 0.05 || true; done
    demo_status=137
    return 1
  fi
  wait "$pid" 2>/dev/null || demo_status=$?
  return 0
}

# on_exit COMMANDS: the script's clean-up, however it ends: its demo is ended (stop_demo), then
# COMMANDS run. A demo that did not close fails the script, its clean-up still run whole.
on_exit() {
  # shellcheck disable=SC2064
  trap "demo_closed=0; stop_demo || demo_closed=1; $1; [ \"\$demo_closed\" = 0 ] || exit 1" EXIT
}

# click_at X Y BUTTON...: presses each BUTTON at X Y of the demo's window "$id", raised in the same
# call. The pointer is put a pixel aside first: a move onto the spot where it already is goes unseen,
# and the wait for it (--sync) would last xdotool's own 15 s.
click_at() {
  local x=$1 y=$2 b clicks=()
  shift 2
  for b; do clicks+=(click "$b"); done
  xdotool windowraise "$id" mousemove --window "$id" $((x + 1)) "$y" mousemove --sync --window "$id" "$x" "$y" "${clicks[@]}"
}

# shoot_demo OUT.png: a screenshot of the demo's window "$id" (ImageMagick `import`), raised first: a
# screenshot is of what the screen shows there, and another program's window may lie over it. An
# `import` of a window that is gone (the demo ended meanwhile) waits for a click that picks another,
# without end: the screenshot gets DEMO_SHOT_SECONDS (60 by default) and fails saying so.
shoot_demo() {
  xdotool windowraise "$id"
  local status=0
  timeout "${DEMO_SHOT_SECONDS:-60}" import -window "$id" "png:$1" || status=$?
  [ "$status" = 124 ] &&
    echo "$(basename "$0"): no screenshot of the demo's window $id within ${DEMO_SHOT_SECONDS:-60} s$(running "$pid" || echo " (the demo has ended)")" >&2
  return "$status"
}
