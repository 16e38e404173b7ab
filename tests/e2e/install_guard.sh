#!/bin/sh
# The install step makes quorb set-group-ID only while nobody but root can
# change a directory on the score file's path, or the score writer's
# program or a directory on its path, and says why it refuses.
# Runs the configured install script into a DESTDIR of its own, as root on a
# machine with the group games (otherwise skipped, status 77).
# Usage: install_guard.sh INSTALL_SCRIPT PREFIX SCORE_FILE WRITER_PROGRAM
set -u
script=$1
prefix=$2
score=$3
writer=$4

if [ "$(id -u)" -ne 0 ] || ! getent group games >/dev/null; then
  echo "SKIPPED: needs root and the group games, as the set-group-ID install does"
  exit 77
fi

fail() { echo "FAIL: $*"; exit 1; }
dest=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$dest"' EXIT
score_dir=$(dirname "$score")
writer_dir=$(dirname "$writer")

# One install into a fresh DESTDIR; $1 changes a directory before it runs.
install_with() {
  rm -rf "$dest"/* && mkdir -p "$dest$score_dir" "$dest$prefix/bin" "$dest$writer_dir" || fail "cannot lay out $dest"
  chmod 755 "$dest" && : >"$dest$prefix/bin/quorb" && chmod 755 "$dest$prefix/bin/quorb" \
    && : >"$dest$writer" && chmod 755 "$dest$writer" || fail "cannot lay out $dest"
  eval "$1"
  out=$(DESTDIR="$dest" cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$script" 2>&1) || fail "install failed: $out"
  mode=$(stat -c '%A %G' "$dest$prefix/bin/quorb")
}

install_with ":"
case "$mode" in ??????s*" games") ;; *) fail "not set-group-ID games with root-only directories: $mode; $out" ;; esac

parent=$(dirname "$score_dir")
for change in "chmod o+w '$dest$parent'" "chmod 1777 '$dest$score_dir'" \
              "chgrp games '$dest$score_dir' && chmod g+w '$dest$score_dir'" \
              "chown nobody '$dest$parent'" \
              "chmod o+w '$dest$writer_dir'" "chmod o+w '$dest$writer'" "chown nobody '$dest$writer'" \
              "chown nobody '$dest$(dirname "$writer_dir")' && chmod u+w '$dest$(dirname "$writer_dir")'"; do
  install_with "$change"
  case "$mode" in ??????s*) fail "set-group-ID after: $change" ;; esac
  case "$mode" in *" games") fail "the program has the group games after: $change" ;; esac
  case "$out" in *"without the set-group-ID bit"*"$dest"*) ;; *) fail "no reason given after $change: $out" ;; esac
  echo "refused after $change"
done
echo "ok"
