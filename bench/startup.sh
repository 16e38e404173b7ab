#!/bin/sh
# Start-up time of the installed quorb (until its window shows the first
# board of "Big") against a minimal GTK 2 program mapping an empty window of
# the same size, each started RUNS times under its own Xvfb; prints both
# medians and their ratio.
# Usage: sh bench/startup.sh [BUILD_DIR] [RUNS]   (BUILD_DIR default: build)
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-30}
prefix=$build/tests/e2e/prefix
cmake --build "$build" -j8 --target minimal_window startup_probe >/dev/null
# The prefix the end-to-end tests use, installed from the same build options.
sh "$src/tests/e2e/install.sh" "$src" "$build/tests/e2e/install-build" "$prefix" \
  "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")" \
  "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")" OFF >/dev/null

x() { xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; }
q=$(x "$build/bench/startup_probe" --runs "$runs" --board 9x9 --theme "$prefix/share/quorb/themes/Big" \
      -- "$prefix/bin/quorb" | tail -n 1)
size=$(echo "$q" | sed 's/.*size //')
m=$(x "$build/bench/startup_probe" --runs "$runs" \
      -- "$build/bench/minimal_window" "${size%x*}" "${size#*x}" | tail -n 1)
qm=$(echo "$q" | cut -d' ' -f2)
mm=$(echo "$m" | cut -d' ' -f2)
echo "quorb, window $size with the board drawn: median $qm ms"
echo "minimal GTK 2 window $size mapped:      median $mm ms"
echo "ratio: $(echo "$qm $mm" | awk '{ printf "%.2f", $1 / $2 }')"
