#!/usr/bin/env bash
# savedover.sh PROGRAM FOLDER PICTURES WORK: the picture demo in the current X display lists the
# pictures folder FOLDER; an editor then saves the picture shown second the safe way: it writes
# another picture of the same kind (from the folder PICTURES) as a hidden temporary file in FOLDER
# and, once the demo shows that file too, renames it over the listed picture. The demo must then show the tiles in their first order again,
# the saved picture in its place. Each step waits for what the demo reports (--events, in WORK).
set -euo pipefail
prog=$1
folder=$2
pictures=$3
work=$4
events=$work/events
: >"$events"
"$prog" --list --events "$events" >"$work/output.txt" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

fail() {
  echo "$(basename "$0"): $1" >&2
  grep '^rows' "$events" >&2 || true
  exit 1
}
# A wait lasts while the demo runs, up to the test's deadline (DEMO_DEADLINE, seconds since the
# epoch, set with the script's time limit; without it, up to that time limit).
before_deadline() { [ -z "${DEMO_DEADLINE:-}" ] || [ "$EPOCHSECONDS" -lt "$DEMO_DEADLINE" ]; }
# wait_rows PATTERN [COUNT]: waits while the demo runs until COUNT "rows" lines matched PATTERN.
wait_rows() {
  while before_deadline; do
    [ "$(grep -cE -- "^rows$1\$" "$events" || true)" -ge "${2:-1}" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "the demo did not show rows matching \"$1\""
}

wait_rows "( [^ ]+)+"
first=$(grep '^rows' "$events" | head -n 1)
count=$(($(echo "$first" | wc -w) - 1))
saved=$(echo "$first" | cut -d' ' -f3)
temporary=".${saved%.*}.tmp.${saved##*.}"
new=
for candidate in "$pictures"/*."${saved##*.}"; do
  cmp -s "$candidate" "$folder/$saved" || { new=$candidate; break; }
done
[ -n "$new" ] || fail "no other picture like $saved"
cp "$new" "$work/$temporary"
mv "$work/$temporary" "$folder/$temporary"
wait_rows "( [^ ]+){$((count + 1))}"
mv "$folder/$temporary" "$folder/$saved"
while before_deadline; do
  [ "$(grep -cxF -- "$first" "$events" || true)" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the demo ended"
  sleep 0.05
done
[ "$(grep -cxF -- "$first" "$events" || true)" -ge 2 ] || fail "the first order did not come back"
echo "saved $saved in its place: $first"
