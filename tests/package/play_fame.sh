#!/bin/sh
# Under an X server: the installed /usr/games/quorb, run by the unprivileged
# USER with HOME, is played to a result in the hall of fame. While it runs
# the game process must hold the user's group as real, effective and saved
# group ID, its one child (the score writer) the group of the score file as
# effective and saved group ID, and the result must reach the score file.
# Control+Q then ends the game with status 0.
# Usage: play_fame.sh USER HOME PLAYER RULES_STRING
set -u
user=$1 home=$2 player=$3 rules=$4
quorb=/usr/games/quorb
score=/var/lib/games/quorb-scores
pid=

fail() { echo "FAIL: $*"; exit 1; }
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

uid=$(id -u "$user") && ugid=$(id -g "$user") || fail "no user $user"
score_gid=$(stat -c %g "$score") || fail "no $score"
# Only the game's set-group-ID writer may change the score file, not the user.
setpriv --reuid="$uid" --regid="$ugid" --init-groups test -w "$score" && fail "$user may write $score itself"
if [ -n "${XAUTHORITY:-}" ]; then
  cp "$XAUTHORITY" "$home/.Xauthority" && chown "$uid:$ugid" "$home/.Xauthority" || fail "no X cookie for $user"
fi

# setpriv and env exec, so $! is the game process itself.
setpriv --reuid="$uid" --regid="$ugid" --init-groups env -i HOME="$home" USER="$user" \
  DISPLAY="$DISPLAY" XAUTHORITY="$home/.Xauthority" PATH=/usr/games:/usr/bin:/bin "$quorb" &
pid=$!
"$player" "$pid" /usr/share/quorb/themes/Big 5 5 3 || fail "the game was not played to the hall of fame"

ids() { grep "^$1:" "/proc/$2/status" | cut -f2- | tr -s '\t ' ' ' | sed 's/ $//'; }
game_gid=$(ids Gid "$pid")
echo "game   $pid: Uid $(ids Uid "$pid"), Gid $game_gid, Groups '$(ids Groups "$pid")'"
[ "$(ids Uid "$pid")" = "$uid $uid $uid $uid" ] || fail "the game does not run as $user"
[ "$game_gid" = "$ugid $ugid $ugid $ugid" ] || fail "the game keeps a group privilege: Gid $game_gid"
case " $(ids Groups "$pid") " in *" $score_gid "*) fail "the game has the score file's group among its groups" ;; esac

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
[ "$1" = "$ugid" ] && [ "$2" = "$score_gid" ] && [ "$3" = "$score_gid" ] \
  || fail "the writer does not hold the score file's group $score_gid: Gid $writer_gid"

# The writer files the batch on its own time.
filed() { awk -F '\t' -v u="$user" -v r="$rules" '$1 == u && $2 > 0 && $4 == r { found = 1 } END { exit !found }' "$score"; }
i=0
while ! filed && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
filed || fail "no result of $user under the rules $rules in $score: $(cat "$score")"
echo "filed: $(cat "$score")"

# The hall of fame is modal: Escape closes it before Control+Q can reach the game.
fame=$(xdotool search --onlyvisible --classname quorb-scores | head -n 1)
[ -n "$fame" ] && xdotool windowfocus --sync "$fame" key Escape
i=0
while xdotool search --onlyvisible --classname quorb-scores >/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
window=$(xdotool search --onlyvisible --classname quorb_Main | head -n 1)
xdotool windowfocus --sync "$window" key ctrl+q
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$pid" 2>/dev/null && fail "Control+Q does not end quorb"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "quorb ended with status $status"
echo "ok"
