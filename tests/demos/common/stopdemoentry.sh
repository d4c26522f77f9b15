#!/usr/bin/env bash
# stopdemoentry.sh WORK: runs screenshot.sh with a stand-in for a demo that never comes to rest and
# writes to the script's output. The script is stopped (SIGTERM) while it waits for the demo; its
# clean-up (stop_demo) is held at the first program it runs (a `sed` on the path that waits until it
# is let go, as a busy machine holds a process; once it first looked at the demo with one), and the
# script is stopped again there. Prints
#   "output closed after N s" or "output still open after N s"
#   "left running: demo"
# Every wait is bounded; whatever is left running is ended at the close.
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
cp "$here/stubborndemo.py" "$work/stand-in"
mkdir -p "$work/bin"
real_sed=$(command -v sed)
cat >"$work/bin/sed" <<SH
#!/usr/bin/env bash
# Held while the test says so, when it reads a process's state.
case "\$*" in
  */proc/*/stat*)
    if [ -e "$work/hold" ]; then
      : >"$work/held"
      for _ in \$(seq 1 600); do [ -e "$work/hold" ] || break; sleep 0.05; done
    fi ;;
esac
exec "$real_sed" "\$@"
SH
chmod +x "$work/bin/sed"
export DEMO_CLOSE_SECONDS=5
(PATH="$work/bin:$PATH" bash "$here/../../../demos/common/screenshot.sh" "$work/out.png" stand-in "$work/stand-in" 2>&1 || true) |
  { cat >"$work/said"; echo closed >"$work/closed"; } &
reader=$!
waits_for() {
  local deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do [ -e "$1" ] && grep -q "$2" "$1" && return 0; sleep 0.05; done
  echo "stopdemoentry.sh: no \"$2\" in $1" >&2
  cat "$work/said" >&2
  return 1
}
waits_for "$work/said" "started"
demo=$(sed -n 's/^stand-in \([0-9]*\) started$/\1/p' "$work/said")
sp=$(ps -o ppid= -p "$demo" | tr -d ' ')
: >"$work/hold"
kill -TERM "$sp"
held_deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$held_deadline" ] && [ ! -e "$work/held" ]; do sleep 0.05; done
[ -e "$work/held" ] || { echo "stopdemoentry.sh: stop_demo was not held" >&2; cat "$work/said" >&2; exit 1; }
kill -TERM "$sp" 2>/dev/null || true
rm -f "$work/hold"
start=$SECONDS
deadline=$((SECONDS + 15))
while [ "$SECONDS" -lt "$deadline" ] && [ ! -e "$work/closed" ]; do sleep 0.05; done
if [ -e "$work/closed" ]; then echo "output closed after $((SECONDS - start)) s"; else echo "output still open after $((SECONDS - start)) s"; fi
if [ -e "/proc/$demo" ] && [ "$(sed 's/.*) //' "/proc/$demo/stat" 2>/dev/null | cut -d ' ' -f 1)" != Z ]; then
  echo "left running: demo"
  kill -KILL "$demo" 2>/dev/null || true
fi
wait "$reader" 2>/dev/null || true
echo "the script said:"
cat "$work/said"
