#!/bin/sh
# The privilege split test (privilege_split.sh) in a PID namespace of its
# own, as in a container, under a pid 1 of a known kind: the score writer
# outlives the game for a moment and is then an orphan, a child of pid 1.
#   reaping      pid 1 collects every process that ends, orphans too: the
#                test must pass;
#   lazy         pid 1 waits for its one child only, so the writer that has
#                ended stays a zombie: the test must pass;
#   writer-kept  pid 1 reaps, and a process of the namespace holds the
#                writer's batch pipe open, so that the writer really outlives
#                the game: the test must fail, saying so.
# Needs root, as the privilege test does, and a kernel that gives it a PID
# namespace; otherwise skipped (status 77), saying why.
# Usage: privilege_under_init.sh MODE SOURCE BUILD CXX BUILD_TYPE STDERR_CHECK
set -u
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
shift
# Mounts a /proc of this process's PID namespace over /proc, in its own
# mount namespace. The namespace keeps the propagation it was made with
# (unshare cannot make it private where / is no mount point, as in a
# chroot), so /proc is made private first: nothing mounted here shows
# outside.
own_proc() { mount --make-private /proc && mount -t proc proc /proc; }
# Whether that works: run as pid 1 of a namespace of its own.
[ "$mode" = probe ] && { own_proc; exit; }

if [ "$mode" = inside ]; then
  # The child of pid 1: the test itself, and in writer-kept the holder of
  # the writer's pipe, with a /proc that shows this namespace's processes.
  kept=$1
  shift
  own_proc || { echo "FAIL: cannot mount a /proc of the PID namespace"; exit 1; }
  [ "$kept" = writer-kept ] || exec sh "$here/privilege_split.sh" "$@"
  tmp=$(mktemp -d) || exit 1
  holder=
  trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$tmp"' EXIT
  # The writer: the one quorb-scorewriter process (its name cut to 15
  # characters) whose parent is quorb (this namespace holds no other). A
  # write end of its descriptor 3 kept open here keeps it waiting for a
  # batch after the game has gone.
  (
    i=0
    while [ $i -lt 1200 ]; do
      for s in /proc/[0-9]*/status; do
        [ "$(sed -n 's/^Name:[[:space:]]*//p' "$s" 2>/dev/null)" = quorb-scorewrit ] || continue
        parent=$(sed -n 's/^PPid:[[:space:]]*//p' "$s" 2>/dev/null)
        [ "$(sed -n 's/^Name:[[:space:]]*//p' "/proc/$parent/status" 2>/dev/null)" = quorb ] || continue
        w=${s#/proc/}
        w=${w%/status}
        exec 7>"/proc/$w/fd/3" || exit 1
        echo "$w" >"$tmp/held"
        exec sleep 900
      done
      i=$((i + 1))
      sleep 0.05
    done
  ) &
  holder=$!
  status=0
  sh "$here/privilege_split.sh" "$@" >"$tmp/log" 2>&1 || status=$?
  cat "$tmp/log"
  [ -s "$tmp/held" ] || { echo "FAIL: no score writer was found to hold its pipe"; exit 1; }
  echo "the batch pipe of the writer $(cat "$tmp/held") was held open; the test ended with status $status"
  [ "$status" -eq 1 ] && grep -q '^FAIL: the score writer outlives the game$' "$tmp/log" \
    || { echo "FAIL: the writer kept running was not reported as outliving the game"; exit 1; }
  echo "ok"
  exit 0
fi

case $mode in
  reaping|lazy|writer-kept) ;;
  *) echo "usage: $0 reaping|lazy|writer-kept SOURCE BUILD CXX BUILD_TYPE STDERR_CHECK" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the privilege split test needs root, to add a throwaway user and group"
  exit 77
fi
namespaces="--pid --fork --mount --propagation unchanged"
why=$(unshare $namespaces sh "$here/privilege_under_init.sh" probe 2>&1) || {
  echo "SKIPPED: no PID namespace with a /proc of its own: ${why:-unshare failed}"
  exit 77
}

# pid 1: passes the signals that end a test on to its child (a namespace's
# pid 1 has no default action for them), waits for it and ends with its
# status, which ends every other process of the namespace.
init='
  use POSIX ":sys_wait_h";
  my $reaps = shift eq "reaping";
  my $child = fork // die "init: fork: $!\n";
  if (!$child) { exec @ARGV or die "init: cannot run $ARGV[0]: $!\n" }
  $SIG{$_} = sub { kill $_[0], $child } for qw(HUP INT TERM);
  my $status;
  if ($reaps) {
    while ((my $w = wait) != -1) { if ($w == $child) { $status = $?; last } }
    1 while waitpid(-1, WNOHANG) > 0;
  } else {
    waitpid($child, 0) == $child or die "init: waitpid: $!\n";
    $status = $?;
  }
  exit($status & 127 ? 128 + ($status & 127) : $status >> 8);
'
case $mode in lazy) kind=lazy ;; *) kind=reaping ;; esac
# --kill-child: should unshare be killed, pid 1 is told to end the test.
exec unshare $namespaces --kill-child=TERM \
  perl -e "$init" "$kind" sh "$here/privilege_under_init.sh" inside "$mode" "$@"
