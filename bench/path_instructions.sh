#!/bin/sh
# Instructions, data reads and first-level data cache misses per call of
# find_path and of the plain breadth-first searches (the yardstick with its
# table of neighbours, and the old one that divides), on the empty 99 x 99 board
# and on the 99 x 99 corridor, as valgrind's cachegrind counts them (a
# simulated cache of the machine's sizes; the copy of the board before each
# call is left out, being the same for both).
# Usage: sh bench/path_instructions.sh [BUILD_DIR] [CALLS]   (default: build, 100)
set -e
build=$(cd "${1:-build}" && pwd)
calls=${2:-100}
cmake --build "$build" -j8 --target path_instructions >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT INT TERM
for board in empty maze; do
  for search in find_path plain_bfs plain_bfs_dividing; do
    valgrind --tool=cachegrind --cache-sim=yes --cachegrind-out-file="$out" \
      "$build/bench/path_instructions" "$search" "$board" "$calls" >/dev/null 2>&1
    # The function's own line of cg_annotate, its percentages taken out:
    # Ir I1mr ILmr Dr D1mr DLmr Dw D1mw DLmw file:function.
    cg_annotate "$out" 2>/dev/null | sed -E 's/\([^)]*\)//g; s/,//g' | awk -v s="$search" -v b="$board" -v n="$calls" '
      $0 ~ (":" s "([(]|[[:space:]]*$)") {
        printf "%-18s on %-5s %8.0f instructions, %7.0f reads (%5.0f D1 misses), %7.0f writes (%5.0f D1 misses) per call\n",
          s, b, $1 / n, $4 / n, $5 / n, $7 / n, $8 / n
        exit
      }'
  done
done
