#!/bin/sh
# Configures quorb for the prefix PREFIX in the build tree BUILD, builds the
# program alone and installs it; the tree is kept, so later runs are quick.
# Usage: install.sh SOURCE BUILD PREFIX CXX BUILD_TYPE SANITIZE
set -e
src=$1 build=$2 prefix=$3 cxx=$4 type=${5:-RelWithDebInfo} sanitize=${6:-OFF}
cmake -S "$src" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DQUORB_SANITIZE="$sanitize" \
  -DQUORB_BUILD_TESTS=OFF -DQUORB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j8 --target quorb
rm -rf "$prefix"
cmake --install "$build" >/dev/null
test -x "$prefix/bin/quorb"
