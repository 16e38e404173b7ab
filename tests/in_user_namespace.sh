#!/bin/sh
# Runs COMMAND as root of a user and mount namespace of its own (unshare -rm)
# when a plain user runs it and the kernel lets a plain user have one in
# which a tmpfs may be mounted: the tests of a full file system then run for
# every user, on a small file system only they see. Where the kernel does
# not, COMMAND runs as it is and finds why in QUORB_TEST_NO_USERNS (the test
# then skips, saying so): the kernel's error, and what refused it where that
# shows (a chroot, a kernel without user namespaces or with them turned off
# for plain users, a seccomp filter, or no tmpfs in one). Root runs COMMAND
# as it is.
# Usage: in_user_namespace.sh COMMAND...

# Why the kernel may refuse a plain user a user namespace, as far as this
# process can see it; nothing when it sees no cause.
refusal_cause() {
  if [ ! -r /proc/self/status ]; then
    echo "no /proc is mounted here, which would show the cause"
  elif [ ! -e /proc/self/ns/user ]; then
    echo "the kernel has no user namespaces"
  elif [ "$(cat /proc/sys/kernel/unprivileged_userns_clone 2>/dev/null)" = 0 ]; then
    echo "kernel.unprivileged_userns_clone is 0: no user namespaces for plain users"
  elif [ "$(cat /proc/sys/user/max_user_namespaces 2>/dev/null)" = 0 ]; then
    echo "user.max_user_namespaces is 0"
  elif [ "$(cat /proc/sys/kernel/apparmor_restrict_unprivileged_userns 2>/dev/null)" = 1 ]; then
    echo "kernel.apparmor_restrict_unprivileged_userns is 1: AppArmor refuses plain users a user namespace"
  elif [ -r /proc/self/mountinfo ] && ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    # The root directory is no mount's root: this process is in a chroot,
    # where the kernel gives no user namespace.
    echo "this runs in a chroot, where the kernel gives no process a user namespace"
  elif grep -q '^Seccomp:[[:space:]]*2' /proc/self/status 2>/dev/null; then
    echo "a seccomp filter (such as a container's) is in force and may refuse it"
  fi
}

if [ "$(id -u)" -ne 0 ]; then
  probe=$(mktemp -d) || exit 1
  if ! refused=$(unshare -rm true 2>&1); then
    cause=$(refusal_cause)
    QUORB_TEST_NO_USERNS="the kernel gives a plain user no user namespace (${refused:-unshare -rm refused})${cause:+: $cause}"
  elif ! refused=$(unshare -rm sh -c 'mount -t tmpfs -o size=4k quorb-probe "$1"' sh "$probe" 2>&1); then
    QUORB_TEST_NO_USERNS="the kernel gives a plain user a user namespace but no tmpfs in it (${refused:-mount -t tmpfs refused})"
  fi
  rmdir "$probe"
  [ -n "${QUORB_TEST_NO_USERNS:-}" ] || exec unshare -rm "$@"
  export QUORB_TEST_NO_USERNS
fi
exec "$@"
