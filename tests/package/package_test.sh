#!/bin/sh
# The Debian package, built from a copy of the source tree with
# dpkg-buildpackage, checked by lintian and installed with apt-get: the game
# is /usr/games/quorb, root:games 2755, its score writer's program
# /usr/libexec/quorb/quorb-scorewriter root:root 0755, the score file root:games 0664 and
# the writers' lock file beside it root:games 0660; a
# throwaway user plays a game to the hall of fame (play_fame.sh); a
# reinstall keeps the filed result, remove keeps the score file and purge
# removes it; an administrator's own override of the program's mode stays.
# A second throwaway user attacks the hall of fame meanwhile (attack_fame.sh).
# Needs root, dpkg-buildpackage, lintian and apt-get, and a machine where
# quorb is not installed otherwise; without them it is skipped (status 77).
# The package, the user and the temporary files go on every way out.
# Usage: package_test.sh SOURCE_DIR FAME_PLAYER
set -u
src=$(cd "$1" && pwd) || exit 1
player=$2
program=/usr/games/quorb
writer=/usr/libexec/quorb/quorb-scorewriter
score=/var/lib/games/quorb-scores
lock=/var/lib/games/quorb-scores.lock

skip() { echo "SKIPPED: the package test $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root, to install the package and add a throwaway user"
for tool in dpkg-buildpackage lintian apt-get setpriv xvfb-run xdotool; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done
if dpkg-query -W -f='${db:Status-Status}' quorb 2>/dev/null | grep -qv not-installed \
   || [ -e "$program" ] || [ -e "$score" ] || [ -e "$lock" ] || dpkg-statoverride --list "$program" >/dev/null; then
  skip "would replace the quorb installed on this machine ($program, $score)"
fi

fail() { echo "FAIL: $*"; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt() { apt-get -y -q -o DPkg::Lock::Timeout=300 "$@" >>"$work/apt.log" 2>&1 || fail "apt-get $*: $(tail -n 20 "$work/apt.log")"; }

work=
user=qzdeb$$
home=
attacker=qzatk$$
ahome=
admin_override=
cleanup() {
  if dpkg-query -W -f='${db:Status-Status}' quorb 2>/dev/null | grep -qv not-installed; then
    apt-get -y -q -o DPkg::Lock::Timeout=300 purge quorb >/dev/null 2>&1 || dpkg --purge quorb
  fi
  [ -n "$admin_override" ] && dpkg-statoverride --remove "$program"
  for u in "$user" "$attacker"; do
    getent passwd "$u" >/dev/null && userdel -f "$u"
    getent group "$u" >/dev/null && groupdel "$u"
  done
  [ -n "$home" ] && rm -rf "$home"
  [ -n "$ahome" ] && rm -rf "$ahome"
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# dpkg-buildpackage leaves its products next to the tree it builds, so it
# builds a copy without the test build trees.
work=$(mktemp -d) && chmod 755 "$work" || fail "no temporary directory"
mkdir "$work/quorb"
tar -C "$src" --exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./prefix \
  --exclude=./debian/quorb --exclude=./debian/.debhelper -cf - . | tar -C "$work/quorb" -xf - \
  || fail "cannot copy $src"
start=$(date +%s)
(cd "$work/quorb" && dpkg-buildpackage -us -uc -b -j8) >"$work/build.log" 2>&1 \
  || fail "dpkg-buildpackage: $(tail -n 30 "$work/build.log")"
deb=$(ls "$work"/quorb_*.deb) || fail "no quorb_*.deb"
echo "built $(basename "$deb") in $(($(date +%s) - start)) s"

lintian --fail-on error,warning "$work"/quorb_*.changes >"$work/lintian.log" 2>&1
lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log"
[ $lintian_status -eq 0 ] && ! grep -q '^[EW]:' "$work/lintian.log" || fail "lintian reports errors or warnings"

expect_stat() {
  [ "$(stat -c '%F %U:%G %a' "$1" 2>/dev/null)" = "$2" ] \
    || fail "$1 is '$(stat -c '%F %U:%G %a' "$1" 2>&1)', not '$2'"
}

(cd "$work" && apt install "./$(basename "$deb")")
expect_stat "$program" "regular file root:games 2755"
# The writer's program holds the group only when the game starts it.
expect_stat "$writer" "regular file root:root 755"
expect_stat "$score" "regular empty file root:games 664"
expect_stat "$lock" "regular empty file root:games 660"
[ "$(dpkg-statoverride --list "$program")" = "root games 2755 $program" ] || fail "no stat override for $program"
dpkg-deb -c "$deb" | grep ' \./usr/share/man/man6/quorb\.6\.gz$' >/dev/null || fail "the package has no manual page"
for f in /usr/share/applications/io.github.quorb.desktop /usr/share/metainfo/io.github.quorb.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/quorb.svg /usr/share/icons/hicolor/256x256/apps/quorb.png \
         /usr/share/quorb/themes/Big/themerc /usr/share/quorb/themes/Huge/themerc; do
  [ -s "$f" ] || fail "$f is not installed"
done

# -U: the user gets a group of its own, and is not in the group games.
useradd -M -U -s /bin/sh "$user" || fail "useradd $user"
home=$(mktemp -d) && chown "$user:$user" "$home" && chmod 700 "$home" || fail "no HOME for $user"
# A small board with lines of 3 comes to game over in a few moves; the time
# limit plays on by itself should no move be left.
printf 'rules_xsize=5\nrules_ysize=5\nrules_colors=3\nrules_next=2\nrules_destroy=3\ntime_limit=5\n' \
  >"$home/.quorbrc" && chown "$user:$user" "$home/.quorbrc"
"$src/tests/run-under-x.sh" sh "$src/tests/package/play_fame.sh" "$user" "$home" "$player" 0505030203 \
  || fail "the game played by $user"
# A hostile player with a GTK module of the test's own in their game, a
# flood, and a writer stopped while it holds the lock (attack_fame.sh).
useradd -M -U -s /bin/sh "$attacker" || fail "useradd $attacker"
ahome=$(mktemp -d) && chown "$attacker:$attacker" "$ahome" && chmod 700 "$ahome" || fail "no HOME for $attacker"
g++ -std=c++20 -shared -fPIC -o "$work/fame_attacker.so" "$src/tests/package/fame_attacker.cpp" \
  $(pkg-config --cflags --libs gmodule-2.0) && chmod 755 "$work/fame_attacker.so" || fail "cannot build the attacker's module"
"$src/tests/run-under-x.sh" sh "$src/tests/package/attack_fame.sh" "$attacker" "$ahome" "$user" "$home" "$player" \
  "$work/fame_attacker.so" || fail "the hall of fame under attack"
filed=$(cat "$score")
inode=$(stat -c %i "$score")

# Reinstalling, as an upgrade does, keeps the score file and what it holds.
(cd "$work" && apt install --reinstall "./$(basename "$deb")")
[ "$(stat -c %i "$score")" = "$inode" ] && [ "$(cat "$score")" = "$filed" ] \
  || fail "reinstalling replaced $score: now '$(cat "$score")'"
expect_stat "$score" "regular file root:games 664"
# The writers keep their turns' counter in the lock file.
expect_stat "$lock" "regular file root:games 660"

apt remove quorb
[ -e "$program" ] && fail "$program is still there after remove"
[ -e "$writer" ] && fail "$writer is still there after remove"
[ "$(cat "$score" 2>/dev/null)" = "$filed" ] || fail "remove did not keep $score"
apt purge quorb
[ -e "$score" ] && fail "purge kept $score"
[ -e "$lock" ] && fail "purge kept $lock"
dpkg-statoverride --list "$program" >/dev/null && fail "purge kept the stat override of $program"

# An administrator who wants no set-group-ID quorb keeps it that way.
dpkg-statoverride --add root root 0755 "$program" && admin_override=yes || fail "cannot add an override"
(cd "$work" && apt install "./$(basename "$deb")")
expect_stat "$program" "regular file root:root 755"
apt purge quorb
[ "$(dpkg-statoverride --list "$program")" = "root root 755 $program" ] || fail "purge dropped the administrator's override"
echo "ok"
