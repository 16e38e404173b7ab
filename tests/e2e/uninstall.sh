#!/bin/sh
# The uninstall script of a build tree of the program alone: installed into
# a DESTDIR in which one directory of the prefix already exists, empty, and
# another holds a file of someone else's, then uninstalled, the DESTDIR must
# hold exactly what it held before, and a second install and uninstall
# likewise (the notes of the first are gone, not stale).
# Then, as root only, the README's CMake route in a copy of SOURCE that
# belongs to a plain user: the user configures and builds build-install,
# root installs from it (into a DESTDIR) and uninstalls again; neither may
# leave anything of root's in the checkout.
# Usage: uninstall.sh BUILD PREFIX SOURCE
set -u
build=$1
prefix=$2
src=$3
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

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the install by root from a plain user's checkout needs root"
  echo ok
  exit 0
fi
# A checkout of the user nobody, in a directory open to all.
user=nobody
uid=$(id -u "$user") && gid=$(id -g "$user") || fail "no user $user"
chmod 755 "$tmp"
checkout=$tmp/checkout
mkdir "$checkout"
tar -C "$src" --exclude='./build*' --exclude=./prefix --exclude=./.git --exclude='./obj-*' -cf - . \
  | tar -C "$checkout" -xf - || fail "cannot copy $src"
chown -R "$uid:$gid" "$checkout"
setpriv --reuid="$uid" --regid="$gid" --clear-groups env -i PATH=/usr/bin:/bin HOME="$checkout" sh -ec '
  cd "$1"
  cmake -S . -B build-install -DQUORB_BUILD_TESTS=OFF -DQUORB_BUILD_BENCH=OFF
  cmake --build build-install -j4' sh "$checkout" >"$tmp/build.log" 2>&1 \
  || { tail -n 40 "$tmp/build.log"; fail "$user cannot build build-install"; }
roots() { find "$checkout" -user root; }
dest=$tmp/system
mkdir "$dest"
# As "sudo cmake --install build-install" and "sudo cmake -P build-install/uninstall.cmake"
# run them: root, in the checkout.
(cd "$checkout" && DESTDIR=$dest cmake --install build-install) >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; fail "root's install from $user's checkout"; }
[ -x "$dest/usr/local/bin/quorb" ] || fail "root's install put no /usr/local/bin/quorb into $dest"
[ -z "$(roots)" ] || fail "after root's install, root's in $user's checkout: $(roots)"
(cd "$checkout" && DESTDIR=$dest cmake -P build-install/uninstall.cmake) >"$tmp/uninstall.log" 2>&1 \
  || { cat "$tmp/uninstall.log"; fail "root's uninstall from $user's checkout"; }
[ -z "$(find "$dest" -mindepth 1)" ] || fail "root's uninstall left: $(find "$dest" -mindepth 1 | head)"
[ -z "$(roots)" ] || fail "after root's uninstall, root's in $user's checkout: $(roots)"
echo "root's install and uninstall from $user's checkout left nothing of root's in it"
echo ok
