#!/bin/sh
# A test binary run with a filter that selects none of its cases fails,
# saying so, where GoogleTest alone would pass it: a slice or a test that
# names its cases by a filter cannot pass once they are renamed or gone.
# Run it under an X server when a GUI binary is among them.
# Usage: no_test_selected_test.sh BINARY...
set -u
fail() { echo "FAIL: $*"; exit 1; }
for binary in "$@"; do
  status=0
  out=$("$binary" --gtest_filter=NoSuchSuite.NoSuchCase 2>&1) || status=$?
  echo "${binary##*/}: status $status"
  [ "$status" -eq 1 ] || { echo "$out"; fail "${binary##*/} ended with status $status on a filter that selects nothing"; }
  case $out in *'no test matches the filter "NoSuchSuite.NoSuchCase"'*) ;;
    *) echo "$out"; fail "${binary##*/} did not say that no test matches its filter" ;; esac
  "$binary" --gtest_list_tests >/dev/null || fail "${binary##*/} --gtest_list_tests failed"
done
echo ok
