#!/bin/sh
# Start-up time of the installed quorb against two floors, every program
# timed by startup_probe to the same end event (its last drawing inside its
# window before 150 ms without any, from the X DAMAGE extension; nothing
# looks at the screen):
#   empty  - a GTK 2 program mapping an empty window of quorb's size;
#   window - a GTK 2 window of that size with a menu bar of three menus, two
#            labels and a drawing area that paints itself.
# quorb shows its first board of "Big" with the classic 9 x 9 rules, and then
# (big) with a 99 x 99 board, which is compared with the 9 x 9 start. RUNS
# rounds (default 60) run the programs one after another in an order that
# rotates from round to round, on an Xvfb of their own (1920 x 1080, started
# with -noreset, so that no start meets a server resetting itself after the
# program before it, as none does on a desktop). Prints
# median, minimum and maximum of each, the medians of its phases (when the
# window was mapped and first drawn into, and how many windows' worth was
# drawn in all), and of the ratios of each round's pairs the median and the
# range of the middle half.
# Usage: sh bench/startup.sh [BUILD_DIR] [RUNS]   (BUILD_DIR default: build)
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-60}
prefix=$build/tests/e2e/prefix
if [ "${3:-}" != --no-install ]; then
  cmake --build "$build" -j8 --target minimal_window startup_probe >/dev/null
  # The prefix the end-to-end tests use, installed from the same build options.
  sh "$src/tests/e2e/install.sh" "$src" "$build/tests/e2e/install-build" "$prefix" \
    "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")" \
    "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")" OFF >/dev/null
fi

# An X server of our own, on a display it picks itself (-displayfd). With
# five CPUs or more, the server has CPU 1 to itself and every program CPUs 2
# to 4 (a program starts up to three threads), so that neither waits for the
# other's CPU and no run moves between CPUs halfway: runs vary less.
if [ -z "${QUORB_STARTUP_UNDER_X:-}" ]; then
  pin=
  if command -v taskset >/dev/null 2>&1 && [ "$(nproc)" -ge 5 ]; then
    pin="taskset -c 1"
  fi
  QUORB_STARTUP_UNDER_X=1 QUORB_STARTUP_PINNED=${pin:+yes} QUORB_TEST_SCREEN=1920x1080x24 QUORB_TEST_X_NORESET=1 \
    exec $pin "$src/tests/run-under-x.sh" sh "$src/bench/startup.sh" "$build" "$runs" --no-install
fi
if [ -n "${QUORB_STARTUP_PINNED:-}" ]; then
  taskset -cp 2-4 $$ >/dev/null
  pinned="X server on CPU 1, programs on CPUs 2 to 4"
else
  pinned="not pinned to CPUs (fewer than 5 CPUs, or no taskset)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

printf 'rules_xsize=99\nrules_ysize=99\n' >"$work/big.rc"
probe() { "$build/bench/startup_probe" --runs 1 "$@" | tail -n 1; }
# The run's time, then its phases: mapped, first drawn, windows' worth drawn.
fields() { echo "$1" | cut -d' ' -f2,10,12,14; }

# Untimed first starts: warm caches, and quorb's window size for the floors.
q=$(probe -- "$prefix/bin/quorb")
probe --rc "$work/big.rc" -- "$prefix/bin/quorb" >/dev/null
size=$(echo "$q" | sed 's/.*size \([0-9]*x[0-9]*\).*/\1/')
w=${size%x*}
h=${size#*x}
probe -- "$build/bench/minimal_window" "$w" "$h" >/dev/null
probe -- "$build/bench/minimal_window" "$w" "$h" --menus >/dev/null

run_one() {
  case $1 in
    quorb) probe -- "$prefix/bin/quorb" ;;
    big) probe --rc "$work/big.rc" -- "$prefix/bin/quorb" ;;
    empty) probe -- "$build/bench/minimal_window" "$w" "$h" ;;
    window) probe -- "$build/bench/minimal_window" "$w" "$h" --menus ;;
  esac
}

set -- quorb empty window big
r=0
while [ $r -lt "$runs" ]; do
  for p in "$@"; do
    echo "$r $p $(fields "$(run_one "$p")")" >>"$work/times"
  done
  # The next round starts with the next program.
  first=$1
  shift
  set -- "$@" "$first"
  r=$((r + 1))
done

awk -v size="$size" -v runs="$runs" -v pinned="$pinned" '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function stats(name, label,   n, i, a, lo, hi) {
    n = 0
    for (i = 0; i < runs; i++) { a[++n] = t[i, name] }
    lo = hi = a[1]
    for (i = 1; i <= n; i++) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i] }
    printf "%-52s median %6.1f ms  min %6.1f  max %6.1f\n", label, median(a, n), lo, hi
  }
  # The median of the rounds pairs, and the range of their middle half: how
  # far one run is from the next.
  function ratio(num, den, label,   n, i, a, m) {
    n = 0
    for (i = 0; i < runs; i++) { a[++n] = t[i, num] / t[i, den] }
    m = median(a, n)
    printf "%-52s %.2f (median of %d paired runs; middle half %.2f to %.2f)\n", label, m, n,
      a[int((n + 3) / 4)], a[int((3 * n + 3) / 4)]
  }
  # The phases of each, as medians: when the window was mapped, when it was
  # first drawn into, and how much was drawn into it, in windows (the X
  # server fills the window once as it maps it; one paint of it makes two).
  function phases(name, label,   n, i, a, b, c) {
    n = 0
    for (i = 0; i < runs; i++) { n++; a[n] = m[i, name]; b[n] = f[i, name]; c[n] = d[i, name] }
    printf "  %-50s mapped %6.1f ms, first drawn %6.1f ms, %4.2f windows drawn\n", label, median(a, n),
      median(b, n), median(c, n)
  }
  { t[$1, $2] = $3; m[$1, $2] = $4; f[$1, $2] = $5; d[$1, $2] = $6 }
  END {
    print "window " size ", " runs " rounds in rotated order, " pinned
    stats("quorb", "quorb, 9 x 9 \"Big\", to its first board")
    stats("big", "quorb, 99 x 99 \"Big\", to its first board")
    stats("empty", "floor: empty GTK 2 window of the same size")
    stats("window", "floor: same size, menu bar, two labels, drawing area")
    print "phases (medians):"
    phases("quorb", "quorb, 9 x 9")
    phases("big", "quorb, 99 x 99")
    phases("empty", "empty window")
    phases("window", "window with menus")
    ratio("quorb", "empty", "ratio quorb / empty window:")
    ratio("quorb", "window", "ratio quorb / floor window (target <= 1.03):")
    ratio("big", "quorb", "ratio 99 x 99 / 9 x 9 (target <= 1.5):")
  }' "$work/times"
