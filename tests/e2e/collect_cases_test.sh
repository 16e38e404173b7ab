#!/bin/sh
# collect_cases.cmake, read by ctest as the e2e directory reads it, over a
# stand-in for quorb_e2e_tests whose listing holds a case that no list
# names: every case becomes a test e2e_CASE that runs that case alone, with
# its group's variables in the environment where a group names it; a case
# that a group names and the binary lacks, and a binary not built, are tests
# that fail, saying so.
# Usage: collect_cases_test.sh COLLECT_CASES_CMAKE
set -u
collect=$(realpath "$1") || exit 1
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The stand-in lists three cases, as GoogleTest does, and runs the one its
# filter names.
cat >"$tmp/e2e_tests" <<'EOF'
#!/bin/sh
case $1 in
  --gtest_list_tests) printf 'E2eTest.\n  Alpha\n  Beta\n  AddedOnlyAsSource\n' ;;
  --gtest_filter=*) echo "ran ${1#--gtest_filter=} with SCREEN=${SCREEN:-unset} COMMON=${COMMON:-unset}" ;;
  *) exit 2 ;;
esac
EOF
chmod 755 "$tmp/e2e_tests"
# A test directory as the build tree's: the settings, then the script.
tree() { # DIR BINARY CASES_OF_THE_GROUP
  mkdir -p "$1"
  cat >"$1/CTestTestfile.cmake" <<EOF
set(E2E_BINARY [==[$2]==])
set(E2E_RUNNER [==[env]==])
set(E2E_ENVIRONMENT [==[COMMON=1]==])
set(E2E_ENVIRONMENT_MODIFICATION [==[]==])
set(E2E_PROPERTIES [==[TIMEOUT;60]==])
set(E2E_GROUPS [==[screen]==])
set(E2E_GROUP_screen_ENVIRONMENT [==[SCREEN=small]==])
set(E2E_GROUP_screen_CASES [==[$3]==])
include([==[$collect]==])
EOF
}

tree "$tmp/good" "$tmp/e2e_tests" "Beta"
ctest --test-dir "$tmp/good" -V >"$tmp/good.log" 2>&1 || { cat "$tmp/good.log"; fail "the tests of a good listing"; }
for expected in "ran E2eTest.Alpha with SCREEN=unset COMMON=1" "ran E2eTest.Beta with SCREEN=small COMMON=1" \
    "ran E2eTest.AddedOnlyAsSource with SCREEN=unset COMMON=1"; do
  grep -q "$expected" "$tmp/good.log" || fail "no test said: $expected"
done
[ "$(ctest --test-dir "$tmp/good" -N | grep -c 'Test *#')" -eq 3 ] || fail "not one test per case"
ctest --test-dir "$tmp/good" -N | grep -q ' e2e_AddedOnlyAsSource$' || fail "the case added only as source is no test e2e_AddedOnlyAsSource"

# Group names a case the binary lacks; binary not built.
tree "$tmp/missing" "$tmp/e2e_tests" "Beta;Renamed"
tree "$tmp/unbuilt" "$tmp/no-such-binary" "Beta"
for t in "missing e2e_Renamed the group screen names the case Renamed" \
    "unbuilt e2e_cases_NOT_BUILT $tmp/no-such-binary is not built"; do
  set -- $t
  dir=$1 name=$2
  shift 2
  if ctest --test-dir "$tmp/$dir" --output-on-failure >"$tmp/$dir.log" 2>&1; then
    cat "$tmp/$dir.log"
    fail "ctest passed with $dir cases"
  fi
  grep -q "$name .*Failed" "$tmp/$dir.log" && grep -q "FAIL: $*" "$tmp/$dir.log" \
    || { cat "$tmp/$dir.log"; fail "no failing test $name saying: $*"; }
done
echo ok
