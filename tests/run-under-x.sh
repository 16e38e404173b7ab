#!/bin/sh
# Runs a test program against an Xvfb server of its own. The server picks a
# free display itself (-displayfd), so tests run in parallel never race for
# a display number, and only clients holding the run's cookie may connect.
# QUORB_TEST_SCREEN sets the screen (default 1920x1080x24).
# QUORB_TEST_X_HEADROOM_MB, where set, leaves the server that many megabytes
# of address space beyond what it has once started, so that larger requests
# (pixmaps) fail with BadAlloc as on a server short of memory.
# QUORB_TEST_DPI sets the screen's resolution (its physical size).
# QUORB_TEST_X_NORESET, where set, keeps the server from resetting itself
# each time its last client goes (-noreset), as a desktop's server does.
# The program learns the server's process ID as QUORB_TEST_X_PID, for tests
# that limit its memory themselves.
# Usage: run-under-x.sh PROGRAM [ARG...]
set -u
screen=${QUORB_TEST_SCREEN:-1920x1080x24}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorb-x.XXXXXX") || exit 1
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

export XAUTHORITY="$tmp/Xauthority"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The cookie is entered for any display number: the number is not known yet.
xauth -q -f "$XAUTHORITY" add "$(uname -n)/unix:0" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
: >"$tmp/display"
# Every large block of the server (a pixmap) is mapped on its own and given
# back when freed, so that its address space is what it holds now: glibc
# would otherwise keep freed blocks in its heap, and raise its threshold for
# mapping with every large block freed.
MALLOC_MMAP_THRESHOLD_=65536 Xvfb -displayfd 3 -screen 0 "$screen" ${QUORB_TEST_DPI:+-dpi "$QUORB_TEST_DPI"} \
  ${QUORB_TEST_X_NORESET:+-noreset} -nolisten tcp \
  -auth "$XAUTHORITY" 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xpid=$!

# The server writes its display number once it accepts connections.
tries=0
while ! grep -q '^[0-9][0-9]*$' "$tmp/display"; do
  if ! kill -0 "$xpid" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "run-under-x: Xvfb did not start" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
display=$(cat "$tmp/display")
if [ -n "${QUORB_TEST_X_HEADROOM_MB:-}" ]; then
  vm_kb=$(awk '/^VmSize:/ { print $2 }' "/proc/$xpid/status")
  prlimit --pid "$xpid" --as=$(( (vm_kb + QUORB_TEST_X_HEADROOM_MB * 1024) * 1024 )) || {
    echo "run-under-x: cannot limit the X server's memory" >&2
    exit 1
  }
fi
xauth -q -f "$XAUTHORITY" remove "$(uname -n)/unix:0" 2>/dev/null
xauth -q -f "$XAUTHORITY" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"
export DISPLAY=":$display"
export QUORB_TEST_X_PID="$xpid"

"$@"
status=$?
exit "$status"
