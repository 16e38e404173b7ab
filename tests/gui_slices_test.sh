#!/bin/sh
# The slices in which ctest runs a test binary (one --gtest_filter each):
# every case the binary has runs in exactly one of them, and none of them
# is empty. Run it under an X server for a GUI binary.
# Usage: gui_slices_test.sh BINARY FILTER...
set -u
binary=$1
shift
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The cases FILTER... selects, one "Suite.Case" a line.
cases() {
  "$binary" --gtest_list_tests "$@" >"$tmp/listing" || fail "$binary --gtest_list_tests $* failed"
  awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' "$tmp/listing"
}
cases | sort >"$tmp/all"
[ -s "$tmp/all" ] || fail "$binary lists no case"
: >"$tmp/sliced"
for filter in "$@"; do
  cases --gtest_filter="$filter" >"$tmp/slice"
  echo "$filter: $(wc -l <"$tmp/slice") cases"
  [ -s "$tmp/slice" ] || fail "the slice $filter selects no case"
  cat "$tmp/slice" >>"$tmp/sliced"
done
twice=$(sort "$tmp/sliced" | uniq -d)
[ -z "$twice" ] || fail "run in more than one slice: $twice"
missing=$(sort "$tmp/sliced" | comm -23 "$tmp/all" -)
[ -z "$missing" ] || fail "run in no slice: $missing"
echo "ok: each of the $(wc -l <"$tmp/all") cases runs in exactly one slice"
