#!/bin/sh
# The privilege split of the installed quorb: installed set-group-ID to a
# throwaway group that owns the score file, and run by a throwaway user, the
# game process must hold no group privilege at all (real, effective, saved
# and file-system group IDs are the user's own), while its only child, the
# score writer, keeps the privileged group as effective and saved group ID
# and nothing else of the game's: no descriptor but its pipes, at their fixed
# numbers, no signal blocked or ignored, no environment; it is the installed
# writer's program, exec'd securely and not dumpable. The writers' lock file is the
# group's alone: the user cannot open it.
# The user must reach the program, which the tests' prefix inside the build
# tree does not promise (a checkout under a home closed to others), so quorb
# is configured for and installed into a fresh directory under /tmp, from
# the build tree BUILD (kept, so later runs build little).
# Needs root (to add the user and group); otherwise skipped (status 77).
# The user, the group and the installed files go on every way out.
# Usage: privilege_split.sh SOURCE BUILD CXX BUILD_TYPE STDERR_CHECK
set -u
src=$1
build=$2
cxx=$3
build_type=$4
stderr_check=$5

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the privilege split test needs root, to add a throwaway user and group"
  exit 77
fi

fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/../game_process.sh"

group=qzscore$$
user=qzplayer$$
pid=
tmp=

cleanup() {
  stop_game
  [ -n "$tmp" ] && rm -rf "$tmp"
  # -f: a finished writer may linger as a zombie of the user where nothing reaps it.
  getent passwd "$user" >/dev/null && userdel -f "$user"
  getent group "$user" >/dev/null && groupdel "$user"
  getent group "$group" >/dev/null && groupdel "$group"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Root's own directory, open for reading to all: nobody else can put
# anything into it.
tmp=$(mktemp -d /tmp/quorb-privilege.XXXXXX) && chmod 755 "$tmp" || fail "no directory under /tmp"
prefix=$tmp/prefix
quorb=$prefix/bin/quorb
score=$prefix/var/lib/games/quorb-scores
lock=$score.lock
sh "$(dirname "$0")/install.sh" "$src" "$build" "$prefix" "$cxx" "$build_type" OFF >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; fail "cannot install quorb into $prefix"; }
[ -f "$score" ] && [ -f "$lock" ] || fail "the install made no score file $score or lock file $lock"

groupadd "$group" || fail "groupadd $group"
# -U: the user gets a group of its own, distinct from the privileged one.
useradd -M -U -s /bin/sh "$user" || fail "useradd $user"
gid=$(getent group "$group" | cut -d: -f3)
uid=$(id -u "$user")
ugid=$(id -g "$user")
as_user() { setpriv --reuid="$uid" --regid="$ugid" --clear-groups "$@"; }

# chgrp clears the set-group-ID bit, so the mode comes after it.
chgrp "$group" "$quorb" "$score" "$lock" && chmod 2755 "$quorb" && chmod 664 "$score" && chmod 660 "$lock" \
  || fail "cannot give $quorb, $score and $lock the group $group"
as_user test -x "$quorb" -a -r "$score" \
  || fail "$user cannot reach $quorb or $score (a directory above them is closed to others)"
as_user sh -c 'exec 3<"$1"' sh "$lock" 2>/dev/null && fail "$user can open the lock file $lock"

home=$tmp/home
mkdir "$home" && chown "$uid:$ugid" "$home" && chmod 700 "$home" || fail "no HOME for $user"
give_x_cookie "$user" "$uid" "$ugid" "$home"

# setpriv and env exec, so $! is the game process itself.
setpriv --reuid="$uid" --regid="$ugid" --clear-groups env -i HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="$home/.Xauthority" PATH=/usr/bin:/bin \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  "$quorb" 2>"$tmp/stderr" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --classname quorb_Main | head -n 1)
[ -n "$window" ] || fail "quorb run by $user shows no main window"

expect_game_unprivileged "$user" "$uid" "$ugid" "$gid" "the group $group"
expect_privileged_writer "$user" "$ugid" "$gid" "the group $group"
# The writer is ready once it waits for a batch on its pipe, descriptor 3:
# blocked in read(2) (system call 0, the descriptor first) or in poll(2) or
# ppoll(2) (7 or 271); before that it may still be closing the game's
# descriptors and undoing its signal set-up.
reads_pipe() {
  set -- $(cat "/proc/$writer/syscall" 2>/dev/null)
  [ -n "${2:-}" ] || return 1
  case $1 in
    0) [ $(($2)) -eq 3 ] || return 1 ;;
    7|271) ;;
    *) return 1 ;;
  esac
  case $(readlink "/proc/$writer/fd/3") in pipe:*) return 0 ;; esac
  return 1
}
i=0
until reads_pipe; do
  [ $i -lt 100 ] || fail "the score writer does not come to read its pipe within 10 s ($(cat "/proc/$writer/syscall" 2>&1))"
  i=$((i + 1))
  sleep 0.1
done

# Of the game's descriptors the writer keeps only its two pipes, batches in
# and replies out (and the standard streams); of its signal set-up nothing:
# no signal blocked while it waits for a batch, none ignored (this shell
# started the game in the background, with SIGINT and SIGQUIT ignored).
held=
pipes=0
for fd in /proc/"$writer"/fd/*; do
  n=${fd##*/}
  [ "$n" -gt 2 ] || continue
  target=$(readlink "$fd")
  held="$held $n=$target"
  case "$target" in
    pipe:*) pipes=$((pipes + 1)) ;;
    *) fail "the writer holds other than its pipes:$held" ;;
  esac
done
echo "writer $writer: descriptors beyond the standard streams:$held"
[ "$pipes" -eq 2 ] || fail "the writer does not hold exactly its two pipes:$held"
case "$held" in " 3=pipe:"*" 4=pipe:"*) ;; *) fail "the writer's pipes are not descriptors 3 and 4:$held" ;; esac
# The writer is the installed writer's program, run with the score file and
# an empty environment; its group came with the exec, which the kernel made
# a secure one (AT_SECURE, type 23, in its auxiliary vector: the dynamic
# loader heeds no variable), and left it not dumpable. A kernel shows that
# in the owner of /proc/PID, root's rather than the user's, where it shows
# it for a control (a program the user runs with the group, as the writer);
# the user may trace neither.
helper=$prefix/libexec/quorb/quorb-scorewriter
[ "$(readlink "/proc/$writer/exe")" = "$(readlink -f "$helper")" ] \
  || fail "the writer runs $(readlink "/proc/$writer/exe"), not $helper"
[ "$(tr '\0' ' ' <"/proc/$writer/cmdline")" = "$helper $score " ] \
  || fail "the writer was started as '$(tr '\0' ' ' <"/proc/$writer/cmdline")'"
environment=$(tr '\0' ' ' <"/proc/$writer/environ")
[ -z "$environment" ] || fail "the writer has an environment: $environment"
secure=$(od -An -v -tu8 "/proc/$writer/auxv" | tr -s ' ' '\n' | sed '/^$/d' | awk 'NR % 2 { t = $1; next } t == 23 { print }')
[ "$secure" = 1 ] || fail "the writer's exec was not a secure one: AT_SECURE ${secure:-missing}"
setpriv --reuid="$uid" --rgid="$ugid" --egid="$gid" --clear-groups sleep 10 &
control=$!
sleep 0.2
if [ "$(stat -c %u "/proc/$control")" = 0 ]; then
  [ "$(stat -c %u "/proc/$writer")" = 0 ] || fail "the writer is dumpable: /proc/$writer belongs to $(stat -c %U "/proc/$writer")"
  dumpable="not dumpable"
else
  dumpable="dumpability not shown by this kernel in /proc"
fi
kill "$control"
wait "$control" 2>/dev/null
as_user cat "/proc/$writer/environ" >/dev/null 2>&1 && fail "$user may trace the writer: it can read /proc/$writer/environ"
echo "writer $writer: $helper, secure exec, $dumpable, no environment"
signals() { grep "^$1:" "/proc/$writer/status" | cut -f2; }
echo "writer $writer: SigBlk $(signals SigBlk), SigIgn $(signals SigIgn)"
[ "$(signals SigBlk)" = 0000000000000000 ] || fail "the idle writer blocks signals: $(signals SigBlk)"
[ "$(signals SigIgn)" = 0000000000000000 ] || fail "the writer ignores signals: $(signals SigIgn)"

quit_game "$window"
# With the game gone the pipe is closed and the writer ends by itself (it
# may stay a zombie of pid 1, which counts as ended).
i=0
while process_running "$writer" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
process_running "$writer" && fail "the score writer outlives the game"
cat "$tmp/stderr" >&2
"$stderr_check" "$tmp/stderr" || fail "quorb printed a warning"
echo "ok"
