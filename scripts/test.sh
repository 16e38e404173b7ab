#!/bin/sh
# Installs what is missing, builds quorb twice (plain, and with AddressSanitizer
# and UndefinedBehaviorSanitizer), runs the whole test suite on both (the
# plain one includes a short game under valgrind), gives each fuzz harness a
# short run, then builds, installs and plays the Debian package.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORB_SANITIZE=ON -DQUORB_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
# Each test sets LSAN_OPTIONS itself (tests/CMakeLists.txt): the narrowest
# suppressions its program needs.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

sh scripts/fuzz.sh 15

# The Debian package built, installed, played and purged; as root only, and
# only where dpkg-buildpackage is at hand (the test says why it skips).
if command -v dpkg-buildpackage >/dev/null; then
  sh tests/package/package_test.sh . build/tests/e2e/quorb_fame_player || [ $? -eq 77 ]
fi
