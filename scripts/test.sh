#!/bin/sh
# Installs what is missing, builds quorb twice (plain, and with AddressSanitizer
# and UndefinedBehaviorSanitizer), runs the whole test suite on both (the
# plain one includes a short game under valgrind), gives each fuzz harness a
# short run. Run as root, it also runs the whole plain build's suite once
# more as a throwaway plain user with a fresh HOME, as a player would meet
# it, and builds, installs and plays the Debian package. At the end, whatever
# ran or failed, every skipped test is listed with its reason. Root runs it
# only in a checkout of its own (see scripts/checkout.sh).
set -e
script=$0
cd "$(dirname "$0")/.."
QUORB_SCRIPT=$script sh scripts/deps.sh test
. scripts/checkout.sh
checkout_refuse_foreign_root "$script" "The packages it needs are installed now." \
  "The parts only root runs (the suite again as a throwaway user, the privilege test, the Debian package) run when root runs the script in a checkout of its own, such as a clone under /root."
jobs=$(nproc)

QUORB_SKIPPED_LOG=$(mktemp "${TMPDIR:-/tmp}/quorb-skipped.XXXXXX")
export QUORB_SKIPPED_LOG
summary() {
  status=$?
  if [ -s "$QUORB_SKIPPED_LOG" ]; then
    echo
    echo "=== Skipped tests, with the reasons they gave"
    cat "$QUORB_SKIPPED_LOG"
  fi
  rm -f "$QUORB_SKIPPED_LOG"
  exit $status
}
trap summary EXIT
trap 'exit 1' HUP INT TERM

# ctest on the build tree BUILD with further ARGs; its skipped tests are
# listed at once and kept for the end.
run_ctest() { # BUILD WHAT [ARG...]
  build=$1 what=$2
  shift 2
  ctest_status=0
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --output-log "$build/ctest-console.log" "$@" \
    || ctest_status=$?
  sh tests/list_skipped.sh "$build" "$build/ctest-console.log" "$what"
  return $ctest_status
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
run_ctest build "the plain build"

# A player is no root: a fresh HOME, no way to repair system caches, no
# access to root's files.
if [ "$(id -u)" = 0 ]; then
  sh tests/as_plain_user.sh . "$jobs"
fi

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORB_SANITIZE=ON -DQUORB_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
# Each test sets LSAN_OPTIONS itself (tests/CMakeLists.txt): the narrowest
# suppressions its program needs.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan "the sanitizer build"

sh scripts/fuzz.sh 15

# The Debian package built, installed, played and purged; as root only, and
# only where dpkg-buildpackage is at hand (the test says why it skips).
if command -v dpkg-buildpackage >/dev/null; then
  # Its status through the pipe into tee (set -e holds in the group too).
  { st=0; sh tests/package/package_test.sh . build/tests/e2e/quorb_fame_player || st=$?; echo $st >build/package-test.status; } \
    | tee build/package-test.log
  package_status=$(cat build/package-test.status)
  if [ "$package_status" -eq 77 ]; then
    { echo "Skipped in the package test:"; sed -n 's/^SKIPPED: /  package_test: /p' build/package-test.log; } \
      >>"$QUORB_SKIPPED_LOG"
  elif [ "$package_status" -ne 0 ]; then
    exit "$package_status"
  fi
fi
