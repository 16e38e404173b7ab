#!/bin/sh
# Installs the Debian packages that quorb needs and are missing, for one of
# three uses:
#   play     building and running the game alone (what scripts/play.sh
#            installs), without the packages these merely recommend
#   package  that and the Debian package tools (what scripts/package.sh needs)
#   test     everything: the test suite, benchmarks, fuzzing, the Debian
#            package (what scripts/test.sh installs)
# Usage: scripts/deps.sh [play|package|test]   (without one: test, everything)
# It writes nothing into the checkout, so root may run it in anyone's.
set -e
cd "$(dirname "$0")/.."
. scripts/apt.sh

# The game's target needs a C++ compiler, CMake, pkg-config and the GTK 2 and
# libpng development files (libgtk2.0-dev brings cairo's along with it).
PLAY="g++ make cmake pkg-config libgtk2.0-dev libpng-dev"
# dpkg-buildpackage and debhelper, for the package (debian/control's other
# build dependencies are the game's).
PACKAGE="build-essential dpkg-dev debhelper"
# The rest: the tests and benchmarks (GoogleTest, Google Benchmark, DAMAGE),
# an X server and input driver, a window manager, the package validators,
# clang for the fuzzers, valgrind.
TEST="libcairo2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libxdamage-dev xvfb xauth xdotool x11-utils \
  fonts-dejavu-core openbox lintian man-db appstream \
  desktop-file-utils clang libclang-rt-14-dev valgrind"

mode=${1:-test}
root_command="sh $PWD/scripts/deps.sh $mode"
case $mode in
  play) APT_INSTALL_OPTIONS=--no-install-recommends
        apt_install_missing "$root_command" $PLAY ;;
  package) apt_install_missing "$root_command" $PLAY $PACKAGE ;;
  test) apt_install_missing "$root_command" $PLAY $PACKAGE $TEST ;;
  *) echo "usage: $0 [play|package|test]" >&2; exit 2 ;;
esac
