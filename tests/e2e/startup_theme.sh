#!/bin/sh
# The installed quorb and its default theme, under an X server, with an empty
# HOME: the themes are installed, and with none of them left quorb shows one
# message box (about "Big", the last it tries) and, once that is closed,
# exits with status 1. (The starts with themes installed are what the tests
# in e2e_test.cpp play.)
# Usage: startup_theme.sh PREFIX DATADIR STDERR_CHECK
set -u
prefix=$1
stderr_check=$3
quorb=$prefix/bin/quorb
themes=$prefix/$2/quorb/themes

fail() { echo "FAIL: $*"; exit 1; }

home=$(mktemp -d)
away=$(mktemp -d "$prefix/themes-away.XXXXXX")
trap 'rm -rf "$home"; for t in "$away"/*; do [ -d "$t" ] && mv "$t" "$themes/"; done; rmdir "$away"' EXIT
export HOME="$home"

for f in themes/Big/themerc themes/Small/themerc themes/Symbols/themerc themes/Huge/themerc \
         quorb_16x16.png quorb-logo.png COPYING; do
  [ -e "$prefix/$2/quorb/$f" ] || fail "$f is not installed"
done
for f in applications/io.github.quorb.desktop metainfo/io.github.quorb.metainfo.xml \
         icons/hicolor/16x16/apps/quorb.png icons/hicolor/48x48/apps/quorb.png \
         icons/hicolor/256x256/apps/quorb.png icons/hicolor/scalable/apps/quorb.svg man/man6/quorb.6; do
  [ -e "$prefix/$2/$f" ] || fail "$f is not installed"
done
grep -qx "Exec=quorb" "$prefix/$2/applications/io.github.quorb.desktop" || fail "the menu entry does not start quorb"

for t in "$themes"/*; do mv "$t" "$away/"; done
"$quorb" 2>"$home/stderr" &
pid=$!
windows=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid")
[ -n "$windows" ] || { kill "$pid"; fail "no message box without themes"; }
[ "$(echo "$windows" | wc -l)" -eq 1 ] || { kill "$pid"; fail "more than one window: $windows"; }
xdotool windowfocus --sync "$windows" key Escape

# The box closed, quorb must end by itself; a second box would keep it alive.
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  fail "quorb still runs after its message box was closed"
fi
wait "$pid"
status=$?
[ "$status" -eq 1 ] || fail "without themes quorb ended with status $status"
cat "$home/stderr" >&2
"$stderr_check" "$home/stderr" || fail "quorb printed a warning"
echo "ok"
