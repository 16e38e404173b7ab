#!/bin/sh
# What in_user_namespace.sh does for a plain user (nobody): where the
# kernel gives that user a user namespace, it runs the command as root of
# one; in a chroot, where the kernel gives none, the command runs as it is
# and learns that it is the chroot that refuses it, with the kernel's
# error. The chroot is made in a mount namespace of its own, from this
# system's /usr and /etc (that part is skipped where no mount namespace can
# be made, as in a chroot). Needs root (skipped otherwise, status 77).
# Usage: in_user_namespace_test.sh IN_USER_NAMESPACE_SH
set -u
script=$1
fail() { echo "FAIL: $*"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: making a chroot for a plain user needs root"
  exit 77
fi
tmp=$(mktemp -d) || exit 1
trap 'rm -rf --one-file-system "$tmp"' EXIT
chmod 755 "$tmp"
uid=$(id -u nobody) && gid=$(id -g nobody) || fail "no user nobody"
# What the command sees: its user and the reason it was given.
report='echo "uid $(id -u); reason: ${QUORB_TEST_NO_USERNS:-none}"'

# What it is told in a chroot (a pattern).
chroot_reason="uid $uid; reason: the kernel gives a plain user no user namespace ("*"Operation not permitted): this runs in a chroot, where the kernel gives no process a user namespace"

# Outside a chroot: as the kernel allows.
cp "$script" "$tmp/in_user_namespace.sh"
got=$(cd "$tmp" && setpriv --reuid="$uid" --regid="$gid" --clear-groups env -i PATH=/usr/bin:/bin \
  sh "$tmp/in_user_namespace.sh" sh -c "$report" 2>&1)
echo "outside a chroot: $got"
if setpriv --reuid="$uid" --regid="$gid" --clear-groups unshare -rm true 2>/dev/null; then
  [ "$got" = "uid 0; reason: none" ] || fail "with user namespaces allowed, the command ran so: $got"
else
  case $got in "uid $uid; reason: the kernel gives a plain user no user namespace ("*) ;;
    *) fail "with user namespaces refused, the command ran so: $got" ;; esac
fi

# In a chroot.
why=$(unshare -m true 2>&1) || { echo "SKIPPED: no mount namespace to make a chroot in: $why"; echo ok; exit 0; }
root=$tmp/root
mkdir -p "$root/usr" "$root/etc" "$root/proc" "$root/dev" "$root/tmp"
for d in bin sbin lib lib32 lib64 libx32; do
  [ -L "/$d" ] && ln -s "$(readlink "/$d")" "$root/$d"
done
cp "$script" "$root/in_user_namespace.sh"
got=$(unshare -m sh -ec '
  root=$1 uid=$2 gid=$3 report=$4
  mount --rbind /usr "$root/usr"
  mount --rbind /etc "$root/etc"
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=1777 tmp "$root/tmp"
  chroot "$root" setpriv --reuid="$uid" --regid="$gid" --clear-groups env -i PATH=/usr/bin:/bin \
    sh -c "cd /tmp && exec sh /in_user_namespace.sh sh -c \"\$1\"" sh "$report"
' sh "$root" "$uid" "$gid" "$report" 2>&1) || fail "cannot run in a chroot: $got"
echo "in a chroot: $got"
# shellcheck disable=SC2254
case $got in
  $chroot_reason) ;;
  *) fail "in a chroot, the command was not told that the chroot refuses the namespace" ;;
esac
echo ok
