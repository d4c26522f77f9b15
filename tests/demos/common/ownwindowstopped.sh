#!/usr/bin/env bash
# ownwindowstopped.sh WORK: runs ownwindow.sh (two demos, both closed by its clean-up) in the
# current X display with a stand-in for a demo that has a window and takes SIGTERM as a request to
# close it does not follow. Once the script has shown both windows and its clean-up asks the second
# stand-in to close, the script is stopped from outside (SIGTERM, a test's time limit). Prints
#   "script ended" or "script still running after N s"
#   "left running: first demo" / "left running: second demo"
# Every wait is bounded; whatever is left running is ended at the close.
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${DISPLAY:-}" ] || { echo "ownwindowstopped.sh: no X display" >&2; exit 77; }
command -v xmessage >/dev/null && command -v xprop >/dev/null && command -v xdotool >/dev/null ||
  { echo "ownwindowstopped.sh: xmessage, xprop or xdotool missing" >&2; exit 77; }
# The stand-in: a window named "Stand In PID" that says it belongs to the stand-in's process.
cat >"$work/stand-in" <<'SH'
#!/usr/bin/env bash
work=$(dirname "$0")
trap 'echo "asked to close $$" >>"$work/asked"' TERM
xmessage -title "Stand In $$" stand-in 2>/dev/null &
x=$!
echo "$x" >>"$work/windows"
for _ in $(seq 1 600); do
  w=$(xdotool search --name "Stand In $$" 2>/dev/null | head -n 1 || true)
  [ -n "$w" ] && break
  kill -0 "$x" 2>/dev/null || exit 1
  sleep 0.05
done
xprop -id "$w" -f _NET_WM_PID 32c -set _NET_WM_PID "$$"
while kill -0 "$x" 2>/dev/null; do wait "$x" || true; done
SH
chmod +x "$work/stand-in"
: >"$work/asked"
: >"$work/windows"
export DEMO_CLOSE_SECONDS=3
bash "$here/ownwindow.sh" "$work/stand-in" "Stand In" >"$work/said" 2>&1 &
script=$!
# waits_for FILE TEXT: FILE holds TEXT (at most 60 s).
waits_for() {
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "ownwindowstopped.sh: no \"$2\" in $1" >&2
  cat "$work/said" >&2
  return 1
}
waits_for "$work/said" "^second "
first=$(sed -n 's/^first \([0-9]*\) .*/\1/p' "$work/said")
second=$(sed -n 's/^second \([0-9]*\) .*/\1/p' "$work/said")
# The script's clean-up now closes the second demo.
waits_for "$work/asked" "asked to close $second"
kill -TERM "$script"
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$script" 2>/dev/null; do sleep 0.05; done
if kill -0 "$script" 2>/dev/null; then echo "script still running after 30 s"; else echo "script ended"; fi
stand_in_runs() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 1)" != Z ]; }
stand_in_runs "$first" && echo "left running: first demo"
stand_in_runs "$second" && echo "left running: second demo"
kill -KILL "$script" "$first" "$second" 2>/dev/null || true
while read -r x; do kill -KILL "$x" 2>/dev/null || true; done <"$work/windows"
wait "$script" 2>/dev/null || true
echo "the script said:"
cat "$work/said"
