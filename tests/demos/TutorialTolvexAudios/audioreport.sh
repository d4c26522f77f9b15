# Sourced by the scripts that drive the audio demo's window, after demos/common/waitreport.sh (whose
# start_demo starts it with --events "$events").

# latest KIND NAME: what the demo's last "KIND NAME TEXT" line said ("" when there was none).
latest() {
  awk -v kind="$1" -v name="$2" '$1 == kind && $2 == name { text = substr($0, length(kind) + length(name) + 3) }
    END { print text }' "$events"
}

# last_report: the lines of the demo's last report.
last_report() { tac "$events" | awk '/^rows/ && seen { exit } { print; seen = 1 }' | tac; }

# wait_for MESSAGE COMMAND...: waits while the demo runs until COMMAND succeeds; ends the script with
# MESSAGE and the demo's last report when the demo ends or the wait's end (wait_end) passes without it.
wait_for() {
  local message=$1 until
  until=$(wait_end)
  shift
  while before_end "$until"; do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
  done
  echo "$(basename "$0"): $message; the demo's last report:" >&2
  last_report >&2
  exit 1
}
