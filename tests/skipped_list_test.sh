#!/bin/sh
# The list of skipped tests (list_skipped.sh) on a ctest run made up here: a
# script that skips saying why, one that skips silently, a GoogleTest case
# of its own that ctest counts as skipped, a case skipped inside a test that
# passed, a passing script that skips a part of itself, and tests that pass
# or fail without skipping anything, which must not be listed.
# Usage: skipped_list_test.sh LIST_SKIPPED
set -u
list=$1
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/build/Testing/Temporary"

block() { # N NAME OUTPUT...
  n=$1 name=$2
  shift 2
  printf '%s/9 Testing: %s\n%s/9 Test: %s\nCommand: "/bin/sh"\nDirectory: /x\n"%s" start time: Dec 21 20:40 UTC\nOutput:\n' \
    "$n" "$name" "$n" "$name" "$name"
  echo "----------------------------------------------------------"
  for line in "$@"; do echo "$line"; done
  printf '<end of output>\nTest time =   0.00 sec\n'
  echo "----------------------------------------------------------"
  printf 'Test Passed.\n"%s" end time: Dec 21 20:40 UTC\n\n' "$name"
}
{
  block 1 script_skip "starting" "SKIPPED: needs root, to add a user" "cleaning up"
  block 2 silent_skip
  block 3 Suite.OwnCase "Running main() from gtest_main.cc" "[ RUN      ] Suite.OwnCase" \
    "/src/a.cpp:3: Skipped" "no tmpfs of its own" "[  SKIPPED ] Suite.OwnCase (0 ms)" \
    "[  SKIPPED ] 1 test, listed below:" "[  SKIPPED ] Suite.OwnCase"
  block 4 gui_tests "[ RUN      ] A.Runs" "[       OK ] A.Runs (0 ms)" "[ RUN      ] A.Skips" \
    "/src/g.cpp:9: Skipped" "needs a 1280x1024 screen" "(the other test runs it)" "[  SKIPPED ] A.Skips (0 ms)" \
    "[  SKIPPED ] 1 test, listed below:" "[  SKIPPED ] A.Skips"
  block 5 validators "ok: desktop entry" "SKIPPED: man page: man is not installed"
  block 6 plain_pass "[       OK ] B.Fine (1 ms)"
  block 7 failing "/src/b.cpp:4: Failure" "expected 1"
} >"$tmp/build/Testing/Temporary/LastTest.log"
printf '%s\n' "90% tests passed, 1 tests failed out of 7" "" "Total Test time (real) =   0.02 sec" "" \
  "The following tests did not run:" "	  1 - script_skip (Skipped)" "	  2 - silent_skip (Skipped)" \
  "	  3 - Suite.OwnCase (Skipped)" "" "The following tests FAILED:" "	  7 - failing (Failed)" \
  >"$tmp/console.log"

expected="Skipped in the run:
  script_skip (Skipped): needs root, to add a user
  silent_skip (Skipped): (no reason given)
  Suite.OwnCase (Skipped): no tmpfs of its own
  gui_tests (A.Skips): needs a 1280x1024 screen (the other test runs it)
  validators (a part): man page: man is not installed"
got=$(QUORB_SKIPPED_LOG="$tmp/all" sh "$list" "$tmp/build" "$tmp/console.log" "the run")
status=0
if [ "$got" != "$expected" ]; then
  printf 'FAIL: the list is\n%s\nnot\n%s\n' "$got" "$expected"
  status=1
fi
[ "$(cat "$tmp/all")" = "$expected" ] || { echo "FAIL: QUORB_SKIPPED_LOG holds: $(cat "$tmp/all")"; status=1; }

# Nothing skipped: nothing printed, nothing kept.
printf '%s\n' "100% tests passed, 0 tests failed out of 1" >"$tmp/console.log"
block 1 plain_pass "[       OK ] B.Fine (1 ms)" >"$tmp/build/Testing/Temporary/LastTest.log"
got=$(QUORB_SKIPPED_LOG="$tmp/none" sh "$list" "$tmp/build" "$tmp/console.log" "the run")
[ -z "$got" ] && [ ! -e "$tmp/none" ] || { echo "FAIL: a run without skips gives: $got"; status=1; }
[ $status -eq 0 ] && echo ok
exit $status
