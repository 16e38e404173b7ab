#!/bin/sh
# What the scripts say when they cannot go on, word for word, on a copy of
# scripts/ with stand-ins for the system: a user without sudo is told what to
# run as root (installing the packages, nothing in the checkout) and then to
# run the same script again, under the name of the script the user ran; root
# is refused in a checkout that belongs to someone else, and goes on in its
# own. Nothing is installed or built.
# Usage: scripts_advice_test.sh SOURCE_DIR
set -u
src=$1
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
checkout=$tmp/quorb
mkdir -p "$checkout/scripts" "$tmp/bin"
cp "$src"/scripts/*.sh "$checkout/scripts/" || exit 1

# The commands the scripts may reach before they stop; no sudo, no apt-get.
for tool in sh dirname grep cut cat; do
  ln -s "$(command -v "$tool")" "$tmp/bin/$tool" || exit 1
done
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$tmp/bin/$1" && chmod 755 "$tmp/bin/$1"; }
stub id 'case "$1" in -u) echo "$FAKE_UID" ;; -un) echo "$FAKE_USER" ;; -nG) echo "$FAKE_USER" ;; *) exit 1 ;; esac'
# Every package missing (FAKE_INSTALLED empty) or every one installed.
stub dpkg-query '[ -n "$FAKE_INSTALLED" ] && echo "install ok installed"'
stub dpkg-checkbuilddeps '[ -n "$FAKE_INSTALLED" ]'
# The owner of the checkout, and its name.
stub stat '[ "$1 $2 $3" = "-c %u ." ] && echo "$FAKE_OWNER"'
stub getent '[ "$1 $2" = "passwd 1000" ] && echo "player:x:1000:1000::/home/player:/bin/sh"'

failures=0
# Runs COMMAND (in the directory above the checkout) as UID named USER, with
# the packages INSTALLED (yes or empty) and the checkout owned by OWNER; its
# standard error and status must be EXPECTED and STATUS.
check() { # WHAT UID USER INSTALLED OWNER STATUS EXPECTED COMMAND...
  what=$1 uid=$2 user=$3 installed=$4 owner=$5 want_status=$6 expected=$7
  shift 7
  got=$(cd "$tmp" && env -i PATH="$tmp/bin" FAKE_UID="$uid" FAKE_USER="$user" \
          FAKE_INSTALLED="$installed" FAKE_OWNER="$owner" "$@" 2>&1 >/dev/null)
  status=$?
  if [ "$status" != "$want_status" ] || [ "$got" != "$expected" ]; then
    echo "FAIL: $what: status $status (expected $want_status); said:"
    echo "$got"
    echo "--- expected:"
    echo "$expected"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

play_missing="g++ make cmake pkg-config libgtk2.0-dev libpng-dev"
package_missing="$play_missing build-essential dpkg-dev debhelper"
sudo_line="(Or have root install sudo and let you use it: apt-get install sudo; adduser player sudo; then log in again.)"
check "play.sh without sudo" 1000 player "" 1000 1 \
"quorb/scripts/play.sh: to be installed: $play_missing; that needs root, and sudo is not installed.
As root (for example after \"su -\"), run:
    sh $checkout/scripts/deps.sh play
then, back as player, run again:
    sh quorb/scripts/play.sh
$sudo_line" sh quorb/scripts/play.sh

# The whole test set, as test.sh names it.
all_missing=$(cd "$tmp" && env -i PATH="$tmp/bin" FAKE_UID=1000 FAKE_USER=player FAKE_INSTALLED= FAKE_OWNER=1000 \
    sh quorb/scripts/test.sh 2>&1 >/dev/null | sed -n '1s/^quorb\/scripts\/test.sh: to be installed: \(.*\); that needs root.*/\1/p')
case " $all_missing " in
  *" $package_missing "*" xvfb "*" valgrind "*) ;;
  *) echo "FAIL: test.sh does not name the whole test set as missing: '$all_missing'"; failures=$((failures + 1)) ;;
esac
check "test.sh without sudo" 1000 player "" 1000 1 \
"quorb/scripts/test.sh: to be installed: $all_missing; that needs root, and sudo is not installed.
As root (for example after \"su -\"), run:
    sh $checkout/scripts/deps.sh test
then, back as player, run again:
    sh quorb/scripts/test.sh
$sudo_line" sh quorb/scripts/test.sh

check "package.sh without sudo" 1000 player "" 1000 1 \
"quorb/scripts/package.sh: to be installed: $package_missing; that needs root, and sudo is not installed.
As root (for example after \"su -\"), run:
    sh $checkout/scripts/deps.sh package
then, back as player, run again:
    sh quorb/scripts/package.sh
$sudo_line" sh quorb/scripts/package.sh

# sudo installed, but the user is not among those it lets in.
stub sudo 'exit 1'
check "play.sh with a sudo that refuses the user" 1000 player "" 1000 1 \
"quorb/scripts/play.sh: to be installed: $play_missing; that needs root, and you may not use sudo.
As root (for example after \"su -\"), run:
    sh $checkout/scripts/deps.sh play
then, back as player, run again:
    sh quorb/scripts/play.sh
(Or have root let you use sudo: adduser player sudo; then log in again.)" sh quorb/scripts/play.sh
rm "$tmp/bin/sudo"

# deps.sh itself: root's command is all there is to do.
check "deps.sh play without sudo" 1000 player "" 1000 1 \
"quorb/scripts/deps.sh: to be installed: $play_missing; that needs root, and sudo is not installed.
As root (for example after \"su -\"), run:
    sh $checkout/scripts/deps.sh play
$sudo_line" sh quorb/scripts/deps.sh play

# Root, as that advice once said, in the user's checkout: the packages are
# there, the build is refused.
for script in play test package fuzz; do
  case $script in
    fuzz) installed_line= ;;
    *) installed_line="
The packages it needs are installed now." ;;
  esac
  case $script in
    test) root_line="
The parts only root runs (the suite again as a throwaway user, the privilege test, the Debian package) run when root runs the script in a checkout of its own, such as a clone under /root." ;;
    *) root_line= ;;
  esac
  check "$script.sh as root in player's checkout" 0 root yes 1000 1 \
"quorb/scripts/$script.sh: this checkout ($checkout) belongs to player, so root builds nothing in it.
As player, run:
    sh quorb/scripts/$script.sh$installed_line$root_line" sh quorb/scripts/$script.sh
done

# Root in its own checkout, and a user in theirs, pass the check.
for who in "0 root 0" "1000 player 1000"; do
  set -- $who
  check "$2 in its own checkout" "$1" "$2" yes "$3" 0 "" \
    sh -c 'cd quorb && . scripts/checkout.sh && checkout_refuse_foreign_root scripts/play.sh'
done

[ "$failures" -eq 0 ]
