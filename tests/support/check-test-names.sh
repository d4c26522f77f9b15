#!/usr/bin/env bash
# Fails when a test that ctest runs has a name no one can type again: every name is made of letters,
# digits, underscores, dots and slashes, and a parameterised test has a name of its own, not its
# number (an INSTANTIATE_TEST_SUITE_P without a name generator). Reads the test lists that
# tests/support/ListTests.cmake wrote under the build folder given as $1.
set -euo pipefail
dir=$1
lists=$(find "$dir" -name '*_tests.cmake' | sort)
[ -n "$lists" ] || { echo "no test lists under $dir"; exit 1; }
# shellcheck disable=SC2086
names=$(sed -n 's/^add_test( *\[=\[\(.*\)\]=\] .*/\1/p' $lists)
count=$(printf '%s\n' "$names" | grep -c . || true)
bad=$(printf '%s\n' "$names" | grep -Ev '^[A-Za-z0-9_./]+$' || true)
numbered=$(printf '%s\n' "$names" | grep -E '/[0-9]+$' || true)
status=0
if [ -n "$bad" ]; then
  echo "Names with other characters than letters, digits, '_', '.' and '/':"
  printf '%s\n' "$bad"
  status=1
fi
if [ -n "$numbered" ]; then
  echo "Parameterised tests named by their number (give INSTANTIATE_TEST_SUITE_P a name generator):"
  printf '%s\n' "$numbered"
  status=1
fi
echo "$count test names checked"
exit $status
