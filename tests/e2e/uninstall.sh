#!/bin/sh
# The uninstall script of a build tree of the program alone: installed into
# a DESTDIR in which one directory of the prefix already exists, empty, and
# another holds a file of someone else's, then uninstalled, the DESTDIR must
# hold exactly what it held before, and a second install and uninstall
# likewise (the notes of the first are gone, not stale).
# Usage: uninstall.sh BUILD PREFIX
set -u
build=$1
prefix=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

dest=$tmp/root
mkdir -p "$dest$prefix/share/man" "$dest$prefix/bin" || exit 1
echo other >"$dest$prefix/bin/other-program"
listing() { (cd "$dest" && find . | sort); }
before=$(listing)

for round in 1 2; do
  DESTDIR=$dest cmake --install "$build" >"$tmp/install.log" 2>&1 \
    || { cat "$tmp/install.log"; fail "install $round"; }
  [ -x "$dest$prefix/bin/quorb" ] && [ -f "$dest$prefix/share/quorb/themes/Big/themerc" ] \
    || fail "install $round put no program or theme under $dest$prefix"
  [ -n "$(find "$dest" -name quorb-scores)" ] && [ -n "$(find "$dest" -name quorb-scores.lock)" ] \
    || fail "install $round made no score file or no lock file"
  DESTDIR=$dest cmake -P "$build/uninstall.cmake" >"$tmp/uninstall.log" 2>&1 \
    || { cat "$tmp/uninstall.log"; fail "uninstall $round"; }
  after=$(listing)
  if [ "$after" != "$before" ]; then
    echo "before:"; echo "$before"; echo "after uninstall $round:"; echo "$after"
    fail "uninstall $round did not leave the DESTDIR as it was"
  fi
done
[ "$(cat "$dest$prefix/bin/other-program")" = other ] || fail "another program's file changed"
echo ok
