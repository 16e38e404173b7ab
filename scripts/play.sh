#!/bin/sh
# Installs what building and running quorb needs and is missing, builds the
# game alone (no tests, benchmarks or fuzzers) in build-play, installs it
# into ./prefix and starts it. It says in a few lines what it did; the
# build's and the install's own output is shown only when they fail.
set -e
script=$0
cd "$(dirname "$0")/.."
QUORB_SCRIPT=$script sh scripts/deps.sh play
. scripts/checkout.sh
checkout_refuse_foreign_root "$script" "The packages it needs are installed now."

# Runs a step with its output kept in LOG, and shows it all when it fails.
quietly() { # LOG COMMAND...
  log=$1
  shift
  "$@" >"$log" 2>&1 || { status=$?; cat "$log" >&2; echo "$script: failed: $* (output above, also in $log)" >&2; exit $status; }
}
mkdir -p build-play
echo "Building quorb in build-play and installing it into ./prefix ..."
quietly build-play/configure.log cmake -S . -B build-play -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX="$PWD/prefix" -DQUORB_BUILD_TESTS=OFF -DQUORB_BUILD_BENCH=OFF -DQUORB_FUZZ=OFF
quietly build-play/build.log cmake --build build-play -j"$(nproc)" --target quorb
quietly build-play/install.log cmake --install build-play

# make prints a line per object it compiles; "Linking" only when the program changed.
compiled=$(grep -c 'Building CXX object' build-play/build.log || true)
if grep -q 'Linking CXX executable quorb' build-play/build.log; then
  echo "Built: the game in build-play ($compiled source files compiled)."
else
  echo "Built: nothing new, the game in build-play is up to date."
fi
changed=$(grep -c '^-- Installing:' build-play/install.log || true)
files=$(grep -c '^-- \(Installing\|Up-to-date\):' build-play/install.log || true)
echo "Installed: the game into ./prefix (program, themes, menu entry, manual page: $files files, $changed of them new or changed)."
echo "The game is ./prefix/bin/quorb, which starts it directly next time. This copy keeps a"
echo "hall of fame of its own, in ./prefix/var/lib/games/quorb-scores, not the machine's shared one."
exec "$PWD/prefix/bin/quorb" "$@"
