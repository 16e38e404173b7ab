# Shell functions for the tests that run an installed quorb as another user
# and look at its processes: sourced, not run. They use $pid (the game
# process) and fail() of the sourcing script.

# The IDs of the /proc status line FIELD (Uid, Gid, Groups) of process PID,
# one space between them.
ids() { grep "^$1:" "/proc/$2/status" | cut -f2- | tr -s '\t ' ' ' | sed 's/ $//'; }

# Whether process PID still runs: it exists and has not ended. A process
# that has ended stays a zombie ("State:\tZ (zombie)") until its parent
# collects it, and an orphan's parent is pid 1, which in a container may
# never do so.
process_running() { # PID
  p_state=$(sed -n 's/^State:[[:space:]]*\([[:alpha:]]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  case $p_state in ''|Z|X) return 1 ;; esac
  return 0
}

# Kills the game if it still runs (for the scripts' exit traps).
stop_game() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
  fi
}

# Gives USER (UID:GID) a copy of the X server's cookie in HOME.
give_x_cookie() { # USER UID GID HOME
  if [ -n "${XAUTHORITY:-}" ]; then
    cp "$XAUTHORITY" "$4/.Xauthority" && chown "$2:$3" "$4/.Xauthority" || fail "no X cookie for $1"
  fi
}

# The game runs as USER (UID) with the user's group GID alone as real,
# effective, saved and file-system group, and without PRIVILEGED (the group
# ID, said as WHAT) among its supplementary groups.
expect_game_unprivileged() { # USER UID GID PRIVILEGED WHAT
  game_uid=$(ids Uid "$pid")
  game_gid=$(ids Gid "$pid")
  game_groups=$(ids Groups "$pid")
  echo "game   $pid: Uid $game_uid, Gid $game_gid, Groups '$game_groups'"
  [ "$game_uid" = "$2 $2 $2 $2" ] || fail "the game does not run as $1"
  [ "$game_gid" = "$3 $3 $3 $3" ] || fail "the game keeps a group privilege: Gid $game_gid"
  case " $game_groups " in *" $4 "*) fail "the game has $5 among its groups" ;; esac
}

# Sets writer to the game's one child, the score writer, which must hold the
# group GID of USER as real group and PRIVILEGED (said as WHAT) as effective
# and saved group.
expect_privileged_writer() { # USER GID PRIVILEGED WHAT
  w_user=$1 w_gid=$2 w_privileged=$3 w_what=$4
  writer=
  for status in /proc/[0-9]*/status; do
    [ "$(grep '^PPid:' "$status" 2>/dev/null | cut -f2)" = "$pid" ] && writer="$writer ${status#/proc/}"
  done
  set -- $writer
  [ $# -eq 1 ] || fail "the game has $# children (${writer:-none}), not one score writer"
  writer=${1%/status}
  writer_gid=$(ids Gid "$writer")
  echo "writer $writer: Uid $(ids Uid "$writer"), Gid $writer_gid"
  set -- $writer_gid
  [ "$1" = "$w_gid" ] || fail "the writer's real group is $1, not $w_user's $w_gid"
  [ "$2" = "$w_privileged" ] && [ "$3" = "$w_privileged" ] || fail "the writer lacks $w_what: Gid $writer_gid"
}

# Control+Q in the main window WINDOW must end the game with status 0.
quit_game() { # WINDOW
  xdotool windowfocus --sync "$1" key ctrl+q
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  kill -0 "$pid" 2>/dev/null && fail "Control+Q does not end quorb"
  wait "$pid"
  status=$?
  pid=
  [ "$status" -eq 0 ] || fail "quorb ended with status $status"
}
