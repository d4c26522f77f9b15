#!/usr/bin/env bash
# Fails when ctest would pass (or skip) a batch of cases that did not all run and pass. Lists the
# probe program ($1, tests/support/batchprobe) with the lister every test program uses ($2, at most
# $3 cases to a process), runs what it registered under ctest, and expects every one of those
# tests to fail: each holds a case that ends its process early (exit(), _exit()), fails with a
# skip's text in its message, fails its process after skipping, was listed and is gone, or forks a
# child that returns into GoogleTest (which must not run the cases after it a second time); and no
# ctest test names a disabled case.
set -euo pipefail
program=$1 lister=$2 batch=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ARDUNE_BATCH_PROBE_LISTING=1 cmake -D "PROGRAM=$program" -D "OUT=$work/probe_tests.cmake" -D FILTER= \
  -D "BATCH=$batch" -D "WORKDIR=$work" -D "PROPERTIES=TIMEOUT|60|ENVIRONMENT|ARDUNE_BATCH_PROBE=1" -P "$lister"
echo 'include("probe_tests.cmake")' >"$work/CTestTestfile.cmake"
registered=$(sed -n 's/^add_test( *\[=\[\(.*\)\]=\] .*/\1/p' "$work/probe_tests.cmake" | sort)
(cd "$work" && ctest --output-on-failure >"$work/ctest.log" 2>&1) || true
failed=""
if [ -f "$work/Testing/Temporary/LastTestsFailed.log" ]; then
  failed=$(sed -n 's/^[0-9]*:\(.*\)$/\1/p' "$work/Testing/Temporary/LastTestsFailed.log" | sort)
fi
passed=$(comm -23 <(printf '%s\n' "$registered") <(printf '%s\n' "$failed"))
status=0
if grep -q 'DISABLED_' "$work/probe_tests.cmake"; then
  echo "A ctest test names a disabled case, which runs nothing:"
  grep -o '^add_test(\[=\[[^]]*' "$work/probe_tests.cmake" | grep DISABLED_ | sed 's/^add_test(\[=\[/  /'
  grep -o -- '--gtest_filter=[^]]*' "$work/probe_tests.cmake" | grep DISABLED_ | sed 's/^/  /'
  status=1
fi
if [ -f "$work/marks" ] && [ "$(wc -l <"$work/marks")" -gt 1 ]; then
  echo "ProbeChild.RunsOnce ran $(wc -l <"$work/marks") times: a forked child went on with the batch"
  status=1
fi
echo "Registered:"; printf '  %s\n' $registered
if [ -n "$passed" ]; then
  echo "Passed or skipped, though a case of theirs did not run or failed:"
  printf '  %s\n' $passed
  grep -E 'Test +#[0-9]+:' "$work/ctest.log"
  status=1
fi
[ "$status" -ne 0 ] || echo "Every probe batch failed"
exit $status
