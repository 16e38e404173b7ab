#!/bin/sh
# Lists every test that a ctest run skipped, with the reason it gave: the
# tests ctest reports as not run (a script's line starting "SKIPPED:", or
# else its last line of output), and every GoogleTest case skipped inside a
# test that passed (GTEST_SKIP's message) or part of a script that passed
# (its "SKIPPED:" line). The names come from ctest's
# console output, saved with "ctest --output-log CONSOLE"; the reasons from
# the build tree's Testing/Temporary/LastTest.log. The list also goes to the
# end of $QUORB_SKIPPED_LOG when that is set (scripts/test.sh repeats them
# all at the end). Prints nothing when nothing was skipped.
# Usage: list_skipped.sh BUILD CONSOLE [WHAT]   (WHAT names the run)
set -u
log=$1/Testing/Temporary/LastTest.log
console=$2
what=${3:-$1}
[ -r "$log" ] && [ -r "$console" ] || exit 0
list=$(awk '
  # The console: "The following tests did not run:", then "<tab>N - NAME (WHY)".
  FNR == NR {
    if (/^The following tests did not run:/) { notrun = 1; next }
    if (notrun && /^\t *[0-9]+ - /) {
      line = $0; sub(/^\t *[0-9]+ - /, "", line)
      kind = line; sub(/^.* \(/, "", kind); sub(/\)$/, "", kind)
      sub(/ \([^()]*\)$/, "", line)
      skipped[line] = kind; order[++n] = line
      next
    }
    notrun = 0
    next
  }
  # LastTest.log: "N/M Test: NAME", its output between "Output:" and
  # "<end of output>".
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[^:]*: /, "", name); last = ""; next }
  /^Output:$/ { inout = 1; next }
  /^<end of output>$/ { inout = 0; if (name in skipped && !(name in why)) why[name] = last; next }
  !inout { next }
  # GoogleTest: "FILE:LINE: Skipped", the message, "[  SKIPPED ] CASE (N ms)".
  /: Skipped$/ { msg = ""; inmsg = 1; next }
  inmsg && /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
    c = $0; sub(/^\[  SKIPPED \] /, "", c); sub(/ \([0-9]+ ms\)$/, "", c)
    # A test of its own (gtest_discover_tests) that ctest counts as skipped
    # gets the message as its reason; a case inside a passing test a line.
    if (name in skipped) { if (!(name in why)) why[name] = msg }
    else cases[++m] = name " (" c "): " (msg == "" ? "(no reason given)" : msg)
    inmsg = 0; next
  }
  inmsg { msg = msg (msg == "" ? "" : " ") $0; next }
  # A script that skips names why on a line "SKIPPED: ..."; one that runs
  # may still skip a part of itself the same way.
  /SKIPPED: / {
    r = $0; sub(/^.*SKIPPED: */, "", r)
    if (!(name in skipped)) cases[++m] = name " (a part): " r
    else if (!(name in why)) why[name] = r
    next
  }
  /^[-=]+$/ || /^ *$/ { next }
  { last = $0 }
  END {
    if (n + m == 0) exit
    for (i = 1; i <= n; i++) {
      t = order[i]
      r = (t in why && why[t] != "") ? why[t] : "(no reason given)"
      print "  " t " (" skipped[t] "): " r
    }
    for (i = 1; i <= m; i++) print "  " cases[i]
  }' "$console" "$log")
[ -n "$list" ] || exit 0
list="Skipped in $what:
$list"
echo "$list"
[ -n "${QUORB_SKIPPED_LOG:-}" ] && echo "$list" >>"$QUORB_SKIPPED_LOG"
exit 0
