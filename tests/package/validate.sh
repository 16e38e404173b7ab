#!/bin/sh
# The manual page, the desktop entry and the AppStream data, as their
# validators see them: no error and no warning. A validator that is not
# installed is skipped with a message; with none of them, status 77.
# Usage: validate.sh SOURCE_DIR
set -u
src=$1
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
ran=0 failed=0

check() { # NAME TOOL COMMAND...
  name=$1 tool=$2
  shift 2
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $name: $tool is not installed"
    return
  fi
  ran=$((ran + 1))
  if "$@" >"$out" 2>&1 && ! grep -q . "$out"; then
    echo "ok: $name"
  else
    echo "FAIL: $name:"
    cat "$out"
    failed=1
  fi
}

man_warnings() { MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null; }
# appstreamcli prints its verdict even when all is well, and passes files
# with warnings: its output counts only when it fails or warns (lines W:, E:).
appstream_issues() {
  report=$(appstreamcli validate --no-net "$1" 2>&1)
  status=$?
  if [ $status -ne 0 ] || printf '%s\n' "$report" | grep -Eq '^[[:space:]]*[EW]:'; then
    printf '%s\n' "$report"
  fi
}

check "manual page" man man_warnings "$src/doc/quorb.6"
check "desktop entry" desktop-file-validate desktop-file-validate "$src/desktop/io.github.quorb.desktop"
check "AppStream data" appstreamcli appstream_issues "$src/desktop/io.github.quorb.metainfo.xml"
[ $ran -gt 0 ] || exit 77
exit $failed
