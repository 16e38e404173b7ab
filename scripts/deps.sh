#!/bin/sh
# Installs the Debian packages that quorb needs, for one of two uses:
#   play  building and running the game alone (what scripts/play.sh installs),
#         without the packages these merely recommend
#   test  everything: the test suite, benchmarks, fuzzing, the Debian package
#         (what scripts/test.sh installs)
# Usage: scripts/deps.sh [play|test]   (default test)
set -e
cd "$(dirname "$0")/.."
. scripts/apt.sh

# The game's target needs a C++ compiler, CMake, pkg-config and the GTK 2 and
# libpng development files (libgtk2.0-dev brings cairo's along with it).
PLAY="g++ make cmake pkg-config libgtk2.0-dev libpng-dev"
# The rest: the tests and benchmarks (GoogleTest, Google Benchmark, DAMAGE),
# an X server and input driver, a window manager, the package tools and
# validators, clang for the fuzzers, valgrind.
TEST="build-essential libcairo2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libxdamage-dev xvfb xauth xdotool x11-utils \
  fonts-dejavu-core openbox debhelper dpkg-dev lintian man-db appstream \
  desktop-file-utils clang libclang-rt-14-dev valgrind"

case "${1:-test}" in
  play) APT_INSTALL_OPTIONS=--no-install-recommends
        apt_install_missing $PLAY ;;
  test) apt_install_missing $PLAY $TEST ;;
  *) echo "usage: $0 [play|test]" >&2; exit 2 ;;
esac
