#!/usr/bin/env bash
# betweendemo.sh [--before] WORD OTHER -- SCRIPT...: runs SCRIPT (a window script) in the current X display with
# a stand-in for xdotool first on its PATH. At the first xdotool call whose arguments hold the word
# WORD, the stand-in starts the command OTHER (another demo, given as one word of shell) and waits
# until OTHER's window is shown and holds the keyboard focus, as a program shown at that moment on a
# shared display does; then it does the call. A call that begins with "windowraise WINDOW" raises
# that window first and shows OTHER's after it, as when the call is held up between the two on a busy
# machine; with --before, OTHER's window is shown before the whole call. Ends OTHER when SCRIPT ends and exits with SCRIPT's status.
set -uo pipefail
before=
if [ "$1" = --before ]; then
  before=1
  shift
fi
word=$1
other=$2
[ "$3" = -- ] || { echo "betweendemo.sh: -- expected" >&2; exit 2; }
shift 3
state=$(mktemp -d)
real=$(command -v xdotool)
# OTHER is no child of this script (the stand-in that started it has gone): once it ended, its
# process id may be another program's. It is ended only while that id is still OTHER's, known by
# the start time noted with it.
started_at() { { read -r stat <"/proc/$1/stat"; } 2>/dev/null && { stat=${stat##*) }; set -- $stat; echo "${20}"; }; }
end_other() {
  local other at
  read -r other at <"$state/pid" 2>/dev/null || return 0
  [ -n "$at" ] && [ "$(started_at "$other")" = "$at" ] && kill "$other" 2>/dev/null
  return 0
}
trap 'end_other; rm -rf "$state"' EXIT
cat >"$state/xdotool" <<'STANDIN'
#!/usr/bin/env bash
real=$BETWEEN_REAL
state=$BETWEEN_STATE
if [ ! -e "$state/done" ] && [[ " $* " == *" $BETWEEN_WORD "* ]]; then
  : >"$state/done"
  args=("$@")
  if [ -z "$BETWEEN_BEFORE" ] && [ "${args[0]}" = windowraise ]; then
    "$real" windowraise "${args[1]}" || exit
    args=("${args[@]:2}")
  fi
  bash -c "exec $BETWEEN_OTHER" >/dev/null 2>&1 &
  other=$!
  { read -r stat <"/proc/$other/stat"; } 2>/dev/null
  stat=${stat##*) }
  set -- $stat
  echo "$other ${20}" >"$state/pid"
  for _ in $(seq 1200); do
    w=$("$real" search --onlyvisible --pid "$other" 2>/dev/null | head -n 1)
    f=$("$real" getwindowfocus 2>/dev/null)
    if [ -n "$w" ] && [ -n "$f" ] && [ "$("$real" getwindowpid "$f" 2>/dev/null)" = "$other" ]; then
      echo "betweendemo.sh: another demo shown, holding the focus, before \"xdotool ${args[*]}\"" >&2
      break
    fi
    sleep 0.05
  done
  [ "${#args[@]}" -eq 0 ] && exit 0
  exec "$real" "${args[@]}"
fi
exec "$real" "$@"
STANDIN
chmod +x "$state/xdotool"
BETWEEN_BEFORE=$before BETWEEN_REAL=$real BETWEEN_STATE=$state BETWEEN_WORD=$word BETWEEN_OTHER=$other PATH="$state:$PATH" "$@"
status=$?
[ -e "$state/done" ] || echo "betweendemo.sh: no xdotool call held \"$word\"" >&2
exit "$status"
