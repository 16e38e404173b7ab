#!/bin/sh
# Installs what building and running quorb needs and is missing, builds the
# game alone (no tests, benchmarks or fuzzers) in build-play, installs it
# into ./prefix and starts it.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh play
cmake -S . -B build-play -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$PWD/prefix" \
  -DQUORB_BUILD_TESTS=OFF -DQUORB_BUILD_BENCH=OFF -DQUORB_FUZZ=OFF
cmake --build build-play -j"$(nproc)" --target quorb
cmake --install build-play
exec "$PWD/prefix/bin/quorb" "$@"
