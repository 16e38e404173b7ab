#!/bin/sh
# Under an X server, on the installed /usr/games/quorb: a hostile player
# ATTACKER (HOME AHOME) loads a GTK module of their own (MODULE, built from
# fame_attacker.cpp) into their game and uses its score writer as a tampered
# game would, while the player VICTIM (HOME VHOME, whose preferences set the
# 5 x 5 rules 0505030203 with lines of 3) plays with PLAYER
# (quorb_fame_player). Run by root, as the package test does:
#   1. a file 30 lines short of its bound, and 100 tables of fresh rules
#      sets: three fit, the others are refused, and every line of before is
#      there after;
#   2. the attacker files back to back into the full file while the victim
#      plays: the victim's result is filed;
#   3. the attacker stops their writer while it holds the lock: the victim's
#      filing returns at once with a message and the result kept, and the
#      victim's next start, after the writer went on, files it once.
# The score file is left as step 3 leaves it.
# Usage: attack_fame.sh ATTACKER AHOME VICTIM VHOME PLAYER MODULE
set -u
attacker=$1 ahome=$2 victim=$3 vhome=$4 player=$5 module=$6
quorb=/usr/games/quorb
score=/var/lib/games/quorb-scores
bound=100000
pid=
apid=
work=

fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/../game_process.sh"
cleanup() {
  stop_game
  if [ -n "$apid" ]; then
    [ -n "${stopped:-}" ] && kill -CONT "$stopped" 2>/dev/null
    kill "$apid" 2>/dev/null
    wait "$apid" 2>/dev/null
  fi
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

auid=$(id -u "$attacker") && agid=$(id -g "$attacker") || fail "no user $attacker"
vuid=$(id -u "$victim") && vgid=$(id -g "$victim") || fail "no user $victim"
give_x_cookie "$attacker" "$auid" "$agid" "$ahome"
give_x_cookie "$victim" "$vuid" "$vgid" "$vhome"
work=$(mktemp -d) && chmod 755 "$work" || fail "no temporary directory"
out=$ahome/attack.out

# The attacker's game with the module doing WHAT, in the background ($apid).
start_attacker() { # WHAT
  rm -f "$out"
  setpriv --reuid="$auid" --regid="$agid" --init-groups env -i HOME="$ahome" USER="$attacker" \
    DISPLAY="$DISPLAY" XAUTHORITY="$ahome/.Xauthority" PATH=/usr/games:/usr/bin:/bin \
    GTK_MODULES="$module" QUORB_ATTACK="$1" QUORB_ATTACK_OUT="$out" "$quorb" >"$work/attacker.log" 2>&1 &
  apid=$!
}
stop_attacker() {
  kill "$apid" 2>/dev/null
  wait "$apid" 2>/dev/null
  apid=
}
# The content as root writes it into the installed file (same file, mode and group).
put_scores() { cat "$1" >"$score" || fail "cannot write $score"; }
lines() { wc -l <"$score"; }

# The victim's table of the 5 x 5 rules, full of low results, the classic
# table, and other players' tables up to 30 lines short of the bound.
{
  for i in 0 1 2 3 4 5 6 7 8 9; do printf 'Low%d\t1\tMon Jan 08 10:00 2024\t0505030203\n' "$i"; done
  for i in 0 1 2 3 4 5 6 7 8 9; do printf 'Classic%d\t%d\tMon Jan 08 10:00 2024\t0909070305\n' "$i" $((200 - i)); done
  awk -v n=$((bound - 50)) 'BEGIN { for (i = 0; i < n; i++) { s = int(i / 10);
    printf "Pad%d\t%d\tMon Jan 08 10:00 2024\t%02d%02d%02d0305\n", i, i % 10 + 1, 10 + s % 90, 10 + int(s / 90) % 90, 7 + int(s / 8100) } }'
} >"$work/before"
put_scores "$work/before"

# 1: eviction.
start=$(date +%s)
start_attacker evict:100
i=0
while kill -0 "$apid" 2>/dev/null && [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$apid" 2>/dev/null && fail "the attacker's 100 batches took longer than 300 s"
wait "$apid"
apid=
echo "eviction attack: $(cat "$out" 2>/dev/null) in $(($(date +%s) - start)) s"
[ "$(cat "$out" 2>/dev/null)" = "filed 3 full 97 other 0" ] \
  || fail "the attacker's tables were not refused at the bound: $(cat "$out" 2>&1); $(cat "$work/attacker.log")"
[ "$(lines)" -eq $bound ] || fail "the file has $(lines) lines, not $bound"
sort "$score" >"$work/after.sorted"
sort "$work/before" | comm -23 - "$work/after.sorted" >"$work/lost"
[ -s "$work/lost" ] && fail "the attack removed $(wc -l <"$work/lost") lines, such as $(head -n 3 "$work/lost")"
echo "eviction attack: every line of before is in the file"

# 2: a flood while the victim plays.
cp "$score" "$work/full"
start_attacker flood:1010070305
i=0
until grep -q 'filed [1-9]' "$out" 2>/dev/null; do
  [ $i -lt 600 ] || fail "the attacker's flood does not file: $(cat "$out" 2>&1); $(cat "$work/attacker.log")"
  i=$((i + 1))
  sleep 0.1
done
# The flood goes on until the victim's result is in the file. (Reads made
# while it goes on need not be proven; the game then reports the file
# unreadable, which would hold up the rest of play_fame.sh.)
sh "$(dirname "$0")/play_fame.sh" "$victim" "$vhome" "$player" 0505030203 &
fame=$!
i=0
until awk -F '\t' -v u="$victim" '$1 == u && $4 == "0505030203" { found = 1 } END { exit !found }' "$score"; do
  kill -0 "$fame" 2>/dev/null || break
  [ $i -lt 1800 ] || break
  i=$((i + 1))
  sleep 0.1
done
echo "flood: the attacker filed $(cat "$out") meanwhile"
stop_attacker
wait "$fame" || fail "the victim's result during the flood"
awk -F '\t' -v u="$victim" '$1 == u && $4 == "0505030203"' "$score" >"$work/victim.lines"
[ "$(wc -l <"$work/victim.lines")" -eq 1 ] || fail "the victim's result is in the file $(wc -l <"$work/victim.lines") times"

# 3: a writer stopped while it holds the lock.
put_scores "$work/full"
start_attacker stop
i=0
until [ -s "$out" ]; do
  [ $i -lt 300 ] || fail "the attacker's writer did not stop: $(cat "$work/attacker.log")"
  i=$((i + 1))
  sleep 0.1
done
stopped=$(cat "$out")
grep -q '^[0-9][0-9]* ([^)]*) [Tt] ' "/proc/$stopped/stat" || fail "the attacker's writer $stopped is not stopped: $(cat "/proc/$stopped/stat" 2>&1)"
echo "the attacker's writer $stopped is stopped while it rewrites the file"
rm -f "$vhome/.quorb/unfiled-scores"
setpriv --reuid="$vuid" --regid="$vgid" --init-groups env -i HOME="$vhome" USER="$victim" \
  DISPLAY="$DISPLAY" XAUTHORITY="$vhome/.Xauthority" PATH=/usr/games:/usr/bin:/bin "$quorb" &
pid=$!
"$player" "$pid" /usr/share/quorb/themes/Big 5 5 3 kept || fail "no message for the victim's result behind the stopped writer"
kept=$(cat "$vhome/.quorb/unfiled-scores" 2>/dev/null)
case "$kept" in "$victim	"*"	0505030203") ;; *) fail "the victim's result is not kept: '$kept'" ;; esac
[ "$(stat -c %a "$vhome/.quorb/unfiled-scores")" = 600 ] || fail "the kept results are not the victim's alone"
echo "kept for the victim: $kept"
# The message box closed, the game ends. (The attacker's game has windows
# of the same names: the victim's are found by its process.)
mine() { xdotool search --all --onlyvisible --pid "$pid" --classname "$1" | head -n 1; }
windows() { for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do xprop -id "$w" WM_CLASS | sed 's/.*= //'; done; }
box=$(mine '^quorb$')
[ -n "$box" ] || fail "no message box among the victim's windows: $(windows)"
xdotool windowfocus --sync "$box" key Return
i=0
while [ -n "$(mine '^quorb$')" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
window=$(mine quorb_Main)
xdotool windowfocus --sync "$window" key ctrl+q
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$pid" 2>/dev/null && fail "Control+Q does not end the victim's game; its windows: $(windows)"
wait "$pid"
pid=

kill -CONT "$stopped"
i=0
until grep -q '^Stopper	7777	' "$score"; do
  [ $i -lt 300 ] || fail "the attacker's writer did not file once it went on"
  i=$((i + 1))
  sleep 0.1
done
stopped=
stop_attacker

# The victim's next start files the kept result, once.
setpriv --reuid="$vuid" --regid="$vgid" --init-groups env -i HOME="$vhome" USER="$victim" \
  DISPLAY="$DISPLAY" XAUTHORITY="$vhome/.Xauthority" PATH=/usr/games:/usr/bin:/bin "$quorb" &
pid=$!
window=$(timeout 60 xdotool search --sync --all --onlyvisible --pid "$pid" --classname quorb_Main | head -n 1)
[ -n "$window" ] || fail "the victim's game does not start again"
[ -e "$vhome/.quorb/unfiled-scores" ] && fail "the kept result is still kept after the start: $(cat "$vhome/.quorb/unfiled-scores")"
[ "$(grep -c -x -F "$kept" "$score")" -eq 1 ] || fail "the kept result is in the file $(grep -c -x -F "$kept" "$score") times"
quit_game "$window"
pid=
echo "the kept result was filed once at the next start"
echo "ok"
