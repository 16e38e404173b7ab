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
. "$(dirname "$0")/../game_process.sh"
trap stop_game EXIT
trap 'exit 1' HUP INT TERM

uid=$(id -u "$user") && ugid=$(id -g "$user") || fail "no user $user"
score_gid=$(stat -c %g "$score") || fail "no $score"
# Only the game's set-group-ID writer may change the score file, not the user.
setpriv --reuid="$uid" --regid="$ugid" --init-groups test -w "$score" && fail "$user may write $score itself"
give_x_cookie "$user" "$uid" "$ugid" "$home"

# setpriv and env exec, so $! is the game process itself.
setpriv --reuid="$uid" --regid="$ugid" --init-groups env -i HOME="$home" USER="$user" \
  DISPLAY="$DISPLAY" XAUTHORITY="$home/.Xauthority" PATH=/usr/games:/usr/bin:/bin "$quorb" &
pid=$!
"$player" "$pid" /usr/share/quorb/themes/Big 5 5 3 || fail "the game was not played to the hall of fame"

expect_game_unprivileged "$user" "$uid" "$ugid" "$score_gid" "the score file's group $score_gid"
expect_privileged_writer "$user" "$ugid" "$score_gid" "the score file's group $score_gid"

# The writer files the batch on its own time.
filed() { awk -F '\t' -v u="$user" -v r="$rules" '$1 == u && $2 > 0 && $4 == r { found = 1 } END { exit !found }' "$score"; }
i=0
while ! filed && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
filed || fail "no result of $user under the rules $rules in $score: $(cat "$score")"
echo "filed: $(cat "$score")"

# The hall of fame is modal: Escape closes it before Control+Q can reach the
# game. The windows are this game's (another game may run beside it).
mine() { xdotool search --all --onlyvisible --pid "$pid" --classname "$1" | head -n 1; }
fame=$(mine quorb-scores)
[ -n "$fame" ] && xdotool windowfocus --sync "$fame" key Escape
i=0
while [ -n "$(mine quorb-scores)" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
window=$(mine quorb_Main)
quit_game "$window"
echo "ok"
