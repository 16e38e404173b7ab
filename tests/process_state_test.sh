#!/bin/sh
# process_running of game_process.sh on processes in every state a test
# meets: running, sleeping and stopped ones run; a zombie (ended, its parent
# never collects it, as an init that does not reap leaves an orphan), one
# ended and collected, and a number no process has do not.
# Usage: process_state_test.sh GAME_PROCESS_SH
set -u
fail() { echo "FAIL: $*"; exit 1; }
. "$1"
tmp=$(mktemp -d) || exit 1
sleeper= parent=
cleanup() {
  for p in $sleeper $parent; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

sleep 60 &
sleeper=$!
# A parent that never collects its child, which stays a zombie (perl, not
# a shell: a shell may collect its child before it gets to exec).
perl -e 'my $p = fork; exit 0 if $p == 0; open my $f, ">", $ARGV[0] or die; print $f "$p\n"; close $f; sleep 60' \
  "$tmp/zombie" &
parent=$!
i=0
until [ -s "$tmp/zombie" ] && grep -q '^State:[[:space:]]*Z' "/proc/$(cat "$tmp/zombie")/status" 2>/dev/null; do
  [ $i -lt 100 ] || fail "no zombie to look at"
  i=$((i + 1))
  sleep 0.05
done
zombie=$(cat "$tmp/zombie")
true &
reaped=$!
wait "$reaped"
kill -STOP "$sleeper"
i=0
until grep -q '^State:[[:space:]]*T' "/proc/$sleeper/status"; do
  [ $i -lt 100 ] || fail "sleep $sleeper does not stop"
  i=$((i + 1))
  sleep 0.05
done

# PID  EXPECTED  WHAT
while read -r p expected what; do
  eval "p=$p"
  if process_running "$p"; then got=running; else got=ended; fi
  echo "$what (pid $p): $got"
  [ "$got" = "$expected" ] || fail "$what counts as $got, not $expected: $(grep '^State:' "/proc/$p/status" 2>&1)"
done <<EOF
\$\$       running this shell, running
\$parent   running a process asleep
\$sleeper  running a stopped process
\$zombie   ended   a zombie
\$reaped   ended   a process ended and collected
4194304  ended   a number beyond any pid
EOF
echo ok
