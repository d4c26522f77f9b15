#!/usr/bin/env bash
# Runs cases of a test program for ctest: run-cases.sh PROGRAM --gtest_filter=A.B:C.D...
# Judged by the program's status and by GoogleTest's own report of the run, never by what its
# output says (a case may print another run's output, a skip may be followed by a failure):
#   - the program failed (a case failed, a sanitizer's report, a crash): fails with its status;
#   - it ended before its report was written (a case called exit() or _exit(); the last
#     "[ RUN      ]" line of the output names it), or the report holds fewer cases than the
#     filter names (a case listed when it was built that it no longer has): fails;
#   - every case skipped: exits 77, which ctest takes for a skip (SKIP_RETURN_CODE).
set -uo pipefail
program=$1 filter=$2
# No more processes than the program's and one rm: each costs a test about as much as a short case.
report=${TMPDIR:-/tmp}/ardune-cases.$$.json
trap 'rm -f "$report"' EXIT
: >"$report" || exit 1
"$program" "$filter" "--gtest_output=json:$report"
status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -le 128 ] || echo "run-cases: the program was ended by signal $((status - 128))"
  exit "$status"
fi
cases=${filter#--gtest_filter=}
colons=${cases//[^:]/}
wanted=$((${#colons} + 1))
ran=0 skipped=0
while IFS= read -r line; do
  case $line in
    *'"status": "RUN"'*) ran=$((ran + 1)) ;;
    *'"result": "SKIPPED"'*) skipped=$((skipped + 1)) ;;
  esac
done <"$report"
if [ ! -s "$report" ]; then
  echo "run-cases: the program ended inside a case (exit() or _exit()?), before its last case and its report"
  exit 1
fi
if [ "$ran" -ne "$wanted" ]; then
  echo "run-cases: $ran of the $wanted cases named ran (a case listed when the program was built that it no longer has?)"
  exit 1
fi
[ "$skipped" -ne "$ran" ] || exit 77
exit 0
