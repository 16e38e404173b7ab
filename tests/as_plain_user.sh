#!/bin/sh
# Runs the plain build's tests once more as a throwaway unprivileged user
# with a fresh, empty HOME, as a player would meet them: the user builds a
# plain tree of its own from a copy of the source (root's trees stay as they
# are) and runs every test there, the GUI and end-to-end ones among them, and
# the ones that skip as root because the super-user may write any file. Needs
# root, to add the user; the user, its group and all its files go on every
# way out.
# Usage: as_plain_user.sh SOURCE_DIR JOBS [CTEST_ARG...]
#   (the arguments given choose the tests, e.g. -R "^(gui_|e2e_)")
set -u
src=$(cd "$1" && pwd) || exit 1
jobs=${2:-8}
shift 2
[ "$(id -u)" -eq 0 ] || { echo "as_plain_user.sh: needs root, to add a throwaway user" >&2; exit 1; }

user=qzplain$$
work=
cleanup() {
  # -f: a process of the user that lingers as a zombie must not keep it.
  getent passwd "$user" >/dev/null && userdel -f "$user"
  getent group "$user" >/dev/null && groupdel "$user"
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

useradd -M -U -s /bin/sh "$user" || { echo "useradd $user failed" >&2; exit 1; }
uid=$(id -u "$user") gid=$(id -g "$user")
work=$(mktemp -d /tmp/quorb-plain.XXXXXX) || exit 1
chmod 755 "$work"
mkdir "$work/home" "$work/src"
# The source without build trees, installs or repository data.
tar -C "$src" --exclude='./build*' --exclude=./prefix --exclude=./.git --exclude='./obj-*' -cf - . \
  | tar -C "$work/src" -xf - || exit 1
chown -R "$uid:$gid" "$work/home" "$work/src"

echo "as_plain_user: building and running the tests as $user (uid $uid), HOME $work/home"
setpriv --reuid="$uid" --regid="$gid" --clear-groups \
  env -i HOME="$work/home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    LANG="${LANG:-C.UTF-8}" sh -ec '
  cd "$HOME/../src"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORB_BUILD_BENCH=OFF >/dev/null
  cmake --build build -j"$1" >build/build.log 2>&1 || { tail -n 40 build/build.log; exit 1; }
  jobs=$1
  shift
  ctest --test-dir build --output-on-failure -j"$jobs" --output-log build/ctest-console.log "$@"
' as_plain_user "$jobs" "$@"
status=$?
sh "$src/tests/list_skipped.sh" "$work/src/build" "$work/src/build/ctest-console.log" \
  "the run as the plain user $user"
exit $status
