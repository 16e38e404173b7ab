#!/bin/sh
# Runs COMMAND as root of a user and mount namespace of its own (unshare -rm)
# when a plain user runs it and the kernel lets a plain user have one in
# which a tmpfs may be mounted: the tests of a full file system then run for
# every user, on a small file system only they see. Where the kernel does
# not, COMMAND runs as it is and finds why in QUORB_TEST_NO_USERNS (the test
# then skips, saying so). Root runs COMMAND as it is.
# Usage: in_user_namespace.sh COMMAND...
if [ "$(id -u)" -ne 0 ]; then
  probe=$(mktemp -d) || exit 1
  why=$(unshare -rm sh -c 'mount -t tmpfs -o size=4k quorb-probe "$1"' sh "$probe" 2>&1)
  status=$?
  rmdir "$probe"
  [ $status -eq 0 ] && exec unshare -rm "$@"
  QUORB_TEST_NO_USERNS="unshare -rm, then mount -t tmpfs: ${why:-refused (status $status)}"
  export QUORB_TEST_NO_USERNS
fi
exec "$@"
