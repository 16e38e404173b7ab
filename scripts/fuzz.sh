#!/bin/sh
# Builds the libFuzzer harnesses of tests/fuzz with clang (build tree
# build-fuzz) and runs each on its seed corpus for a fixed time; a crash, a
# leak, a failed expectation or an input slower than the time-out fails.
# Usage: scripts/fuzz.sh [SECONDS_EACH [HARNESS...]]   (default 15, all)
# New inputs that reach new code go to build-fuzz/found/NAME, never into the
# tree; crashing inputs to build-fuzz/artifacts/.
set -e
script=$0
cd "$(dirname "$0")/.."
. scripts/checkout.sh
checkout_refuse_foreign_root "$script"
seconds=${1:-15}
[ $# -gt 0 ] && shift
names=$*
[ -n "$names" ] || names=$(cd tests/fuzz/corpus && ls)

cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORB_FUZZ=ON -DQUORB_BUILD_TESTS=OFF \
  -DQUORB_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzzers

mkdir -p build-fuzz/artifacts
for name in $names; do
  mkdir -p "build-fuzz/found/$name"
  echo "fuzz_$name: $seconds s on tests/fuzz/corpus/$name"
  log="build-fuzz/$name.log"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       LSAN_OPTIONS=suppressions="$PWD/tests/fuzz/lsan.supp":print_suppressions=0 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "build-fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
         -rss_limit_mb=2048 -max_len=65536 -close_fd_mask=3 -print_final_stats=1 \
         -artifact_prefix="build-fuzz/artifacts/$name-" \
         "build-fuzz/found/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$name failed; its input is in build-fuzz/artifacts/, the log in $log" >&2
    exit 1
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$log" || true
done
echo "fuzzing passed"
