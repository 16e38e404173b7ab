#!/bin/sh
# Installs what is missing, builds quorb, installs it into ./prefix and starts it.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$PWD/prefix"
cmake --build build -j"$(nproc)"
cmake --install build
exec "$PWD/prefix/bin/quorb" "$@"
