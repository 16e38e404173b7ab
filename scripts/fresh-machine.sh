#!/bin/sh
# Not part of CI: the README's two commands tried on a freshly made Debian 12
# root file system, as a new user would find it, for whoever prepares a
# release. Run as root on a Debian machine. It makes a minbase bookworm with
# debootstrap from this machine's Debian mirror, adds sudo, git, a plain user
# "player" allowed to use sudo and a plain user "newcomer" without sudo,
# clones the checkout into both homes and into root's (/root, closed to
# others) and, with /proc, /sys, /dev, /dev/pts and /dev/shm mounted and an
# Xvfb of its own shared in:
#   play     sh scripts/play.sh as the player: the packages it installed,
#            their download size and the time until the game's first window,
#            which is then closed with Control+Q; then a second start, and
#            the lines it printed;
#   install  the README's "Installing system-wide" as the player, both ways
#            (the Debian package, CMake into /usr/local), each removed again
#            as the README says, after which nothing of it may be left;
#   nosudo   the newcomer runs sh scripts/play.sh and follows its advice word
#            for word: root's command (as after "su -"), then the newcomer's
#            own again, whose game must start; nothing in the newcomer's
#            checkout may belong to anyone else, also after root runs
#            play.sh there (which the script refuses). Where play.sh has
#            installed everything already, libpng-dev is removed first, so
#            that there is something to install;
#   test     sh scripts/test.sh as the player, timed;
#   ci       .ci/run as root on a clean clone in /root/quorb, timed; with
#            QUORB_FRESH_INIT=lazy in a PID namespace of its own whose pid 1
#            waits for its one child only and collects no orphan, as the
#            init of some containers.
# Usage: scripts/fresh-machine.sh ROOT [STEP...]
#   STEP: setup play install nosudo test ci clean (default: all of them, in
#   that order); update brings the clones to this checkout's current commit.
#   For .ci/run on a machine where nothing is installed yet: ROOT setup ci
#   clean.
#   ROOT is made by setup and removed by clean; everything mounted is
#   unmounted on every way out. The programs in the chroot run on at most
#   8 CPUs (QUORB_FRESH_CPUS, a taskset list, default 0-7). The package
#   sources are bookworm, bookworm-updates and bookworm-security, as on an
#   installed Debian; QUORB_FRESH_SOURCES=bookworm keeps the bookworm archive
#   alone, as debootstrap leaves it.
# Logs and figures go to ROOT.log/ (kept after clean).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 ROOT [setup|play|install|nosudo|test|ci|clean|update]..." >&2; exit 2; }
root=$(realpath -m "$1")
shift
steps=${*:-setup play install nosudo test ci clean}
logs=$root.log
cpus=${QUORB_FRESH_CPUS:-0-7}
user=player
newcomer=newcomer
[ "$(id -u)" = 0 ] || { echo "$0: run as root" >&2; exit 1; }
mkdir -p "$logs"
# One run at a time on ROOT: the end of another would unmount what this one
# uses.
exec 9>"$logs/lock"
flock -n 9 || { echo "$0: another run of this script uses $root" >&2; exit 1; }

say() { echo "fresh-machine: $*" | tee -a "$logs/figures.txt"; }

mirror() {
  # The first Debian archive (not the security one) this machine uses.
  { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}'
  } | grep -v security | grep '/debian/*$' | head -n 1
}

mounted=""
mount_all() {
  for d in proc sys dev dev/pts dev/shm tmp/.X11-unix; do
    mountpoint -q "$root/$d" && continue
    mkdir -p "$root/$d"
    case $d in
      proc) mount -t proc proc "$root/proc" ;;
      sys) mount -t sysfs sys "$root/sys" ;;
      dev) mount --bind /dev "$root/dev" ;;
      dev/pts) mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" ;;
      dev/shm) mount -t tmpfs -o mode=1777 shm "$root/dev/shm" ;;
      tmp/.X11-unix) mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" ;;
    esac
    mounted="$d $mounted"
  done
}
umount_all() {
  for d in tmp/.X11-unix dev/shm dev/pts dev sys proc; do
    mountpoint -q "$root/$d" 2>/dev/null && { umount "$root/$d" || umount -l "$root/$d"; }
  done
  return 0
}

xpid=""
start_x() {
  mkdir -p /tmp/.X11-unix
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  : >"$logs/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth "$logs/Xauthority" \
    3>"$logs/display" >"$logs/xvfb.log" 2>&1 &
  xpid=$!
  # Xvfb writes its display number once it accepts connections.
  i=0
  until grep -q '^[0-9][0-9]*$' "$logs/display"; do
    kill -0 "$xpid" 2>/dev/null && [ $i -lt 200 ] || { echo "Xvfb did not start" >&2; exit 1; }
    i=$((i + 1)); sleep 0.05
  done
  display=:$(cat "$logs/display")
  xauth -q -f "$logs/Xauthority" add "$display" MIT-MAGIC-COOKIE-1 "$cookie"
  for u in "$user" "$newcomer"; do
    [ -d "$root/home/$u" ] || continue
    cp "$logs/Xauthority" "$root/home/$u/.Xauthority"
    chroot "$root" chown "$u:$u" "/home/$u/.Xauthority"
  done
}
stop_x() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null; xpid=""; return 0; }

cleanup() { stop_x; umount_all; }
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Runs a shell command in the chroot as USER, in the user's checkout, with a
# login environment and the shared display.
as_user() { # USER COMMAND
  taskset -c "$cpus" chroot "$root" runuser -l "$1" -c \
    "export DISPLAY=${display:-} XAUTHORITY=/home/$1/.Xauthority; cd ~/quorb && $2"
}
as_player() { as_user "$user" "$1"; }

# Waits for the game's first window, as the X server maps it, and prints its
# id; status 1 when none shows within SECONDS.
game_window() { # SECONDS
  DISPLAY=$display XAUTHORITY=$logs/Xauthority timeout "$1" \
    xdotool search --sync --onlyvisible --classname quorb 2>/dev/null | head -n 1 | grep .
}
# Control+Q in the game's window WINDOW; then the process PID must end with
# status 0.
quit_game() { # WINDOW PID WHAT
  DISPLAY=$display XAUTHORITY=$logs/Xauthority xdotool windowfocus --sync "$1" key ctrl+q
  wait "$2" && say "$3: the game ended with status 0 after Control+Q" \
    || { say "$3: the game ended with status $?"; exit 1; }
}

fail() { say "FAILED: $*"; exit 1; }

# The command blocks (lines indented by four spaces) of the README section
# HEADING, as the newcomer reads it in the player's clone, one line "--"
# between blocks.
readme_blocks() { # HEADING
  awk -v h="$1" '
    $0 == h { on = 1; next }
    on && /^## / { exit }
    on && /^    / { sub(/^    /, ""); print; inblock = 1; next }
    on && inblock { print "--"; inblock = 0 }
  ' "$root/home/$user/quorb/README.md"
}
# The lines of block N of the section HEADING; fails when there is none.
readme_block() { # HEADING N
  readme_blocks "$1" | awk -v n="$2" 'BEGIN { b = 1 } $0 == "--" { b++; next } b == n { print; found = 1 }
    END { exit !found }' || fail "the README's section \"$1\" has no command block $2"
}
# Runs the command LINE as the player, answering yes to whatever it asks
# (apt-get's "Do you want to continue?").
install_line() { # LINE LOG
  say "install: as $user: $1"
  yes | as_player "$1" >>"$2" 2>&1 || { tail -n 40 "$2" >&2; fail "install: $1"; }
}
# Runs each line of block N of "Installing system-wide" as the player.
install_block() { # N LOG
  readme_block "## Installing system-wide" "$1" >"$logs/block$1" || exit 1
  while IFS= read -r line; do
    install_line "$line" "$2" </dev/null
  done <"$logs/block$1"
}
# Every path under the chroot's DIR..., sorted, but for the caches that the
# system's triggers remake after any package (icons, menu entries).
tree_of() { chroot "$root" find "$@" 2>/dev/null | grep -v '/[^/]*\.cache$' | sort; }

packages() { chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'; }
# What apt said it fetched and added, from the log LOG.
apt_figures() { # LOG
  grep -h '^Need to get\|^After this operation' "$1" | sed 's/^/  apt: /' | tee -a "$logs/figures.txt" || true
  grep -h '^Fetched ' "$1" | sed 's/^/  apt: /' | tee -a "$logs/figures.txt" || true
}

step_setup() {
  m=$(mirror)
  [ -n "$m" ] || { echo "no Debian mirror in /etc/apt/sources.list(.d)" >&2; exit 1; }
  command -v debootstrap >/dev/null || flock /tmp/quorb-system.lock apt-get install -y -q debootstrap
  [ -e "$root" ] && { echo "$root exists; clean it first" >&2; exit 1; }
  say "debootstrap minbase bookworm from $m into $root"
  debootstrap --variant=minbase bookworm "$root" "$m" >"$logs/debootstrap.log" 2>&1
  security=$(echo "$m" | sed 's|/debian/*$|/debian-security|')
  if [ "${QUORB_FRESH_SOURCES:-}" = bookworm ]; then
    printf 'deb %s bookworm main\n' "$m" >"$root/etc/apt/sources.list"
  else
    printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
      "$m" "$m" "$security" >"$root/etc/apt/sources.list"
  fi
  say "setup: package sources: $(awk '{print $3}' "$root/etc/apt/sources.list" | tr '\n' ' ')"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # No services start inside the chroot.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  mount_all
  chroot "$root" sh -c 'apt-get -q update && DEBIAN_FRONTEND=noninteractive apt-get -q install -y sudo git' \
    >"$logs/setup.log" 2>&1
  chroot "$root" useradd -m -s /bin/bash -G sudo "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
  chmod 440 "$root/etc/sudoers.d/$user"
  # A user of a Debian installed with a root password: no sudo.
  chroot "$root" useradd -m -s /bin/bash "$newcomer"
  # The checkout as committed, for the player, the newcomer and (clean, in
  # a home closed to others) for root. Each clone has objects of its own:
  # a local clone would share them with this checkout as hard links, and
  # giving one clone to its user would give that user this checkout's
  # objects, and another clone's.
  for u in "$user" "$newcomer"; do
    git clone -q --no-hardlinks "$src" "$root/home/$u/quorb"
    chroot "$root" chown -R "$u:$u" "/home/$u/quorb"
  done
  chmod 700 "$root/root"
  git clone -q --no-hardlinks "$src" "$root/root/quorb"
  say "setup: $(packages) packages installed (minbase, sudo, git); commit $(git -C "$src" rev-parse --short HEAD)"
}

step_play() {
  mount_all
  start_x
  before=$(packages)
  t0=$(date +%s.%N)
  as_player 'sh scripts/play.sh' >"$logs/play.log" 2>&1 &
  player=$!
  # The game's first window, as the X server maps it.
  if ! DISPLAY=$display XAUTHORITY=$logs/Xauthority timeout 1800 \
       xdotool search --sync --onlyvisible --classname quorb >"$logs/play.window" 2>/dev/null; then
    tail -n 40 "$logs/play.log" >&2
    echo "play: no quorb window within 1800 s" >&2
    kill "$player" 2>/dev/null
    exit 1
  fi
  t1=$(date +%s.%N)
  window=$(head -n 1 "$logs/play.window")
  after=$(packages)
  say "play: first window after $(echo "$t1 - $t0" | bc) s; $((after - before)) packages installed"
  apt_figures "$logs/play.log"
  say "play: disk used by the root file system: $(du -sxh --exclude=home "$root" | cut -f1)"
  quit_game "$window" "$player" play
  # A second start builds nothing and says so in a few lines.
  as_player 'sh scripts/play.sh' >"$logs/play2.log" 2>&1 &
  player=$!
  window=$(game_window 300) || { cat "$logs/play2.log" >&2; kill "$player"; fail "play: no window on the second start"; }
  say "play: the second start printed $(wc -l <"$logs/play2.log") lines:"
  sed 's/^/  /' "$logs/play2.log" | tee -a "$logs/figures.txt"
  quit_game "$window" "$player" "play (second start)"
  [ "$(wc -l <"$logs/play2.log")" -le 10 ] && grep -q '\./prefix/bin/quorb' "$logs/play2.log" \
    || fail "play: the second start's report is not a few lines naming ./prefix/bin/quorb"
  stop_x
}

step_install() {
  mount_all
  log=$logs/install.log
  : >"$log"
  # The Debian package, built and installed, then purged: apart from the
  # package tools that package.sh installs, the file system is as before.
  readme_block "## Installing system-wide" 1 >"$logs/block1" || exit 1
  head -n 1 "$logs/block1" >"$logs/block1-build"
  tail -n +2 "$logs/block1" >"$logs/block1-install"
  install_line "$(cat "$logs/block1-build")" "$log"
  before=$(tree_of /usr /etc /var/lib/games /var/games)
  while IFS= read -r line; do
    install_line "$line" "$log" </dev/null
  done <"$logs/block1-install"
  [ "$(chroot "$root" stat -c '%U:%G %a' /usr/games/quorb)" = "root:games 2755" ] \
    || fail "install: /usr/games/quorb is $(chroot "$root" stat -c '%U:%G %a' /usr/games/quorb 2>&1)"
  [ -f "$root/var/lib/games/quorb-scores" ] || fail "install: the package made no score file"
  install_block 2 "$log"
  after=$(tree_of /usr /etc /var/lib/games /var/games)
  if [ "$after" != "$before" ]; then
    echo "$before" >"$logs/install-package.before"; echo "$after" >"$logs/install-package.after"
    diff "$logs/install-package.before" "$logs/install-package.after" | head -n 20 >&2
    fail "install: the package's removal left the file system changed"
  fi
  say "install: the package installed /usr/games/quorb set-group-ID games; its removal left nothing of it"
  # CMake into /usr/local, then its uninstall script.
  before=$(tree_of /usr/local)
  install_block 3 "$log"
  [ "$(chroot "$root" stat -c '%U:%G %a' /usr/local/bin/quorb)" = "root:games 2755" ] \
    || fail "install: /usr/local/bin/quorb is $(chroot "$root" stat -c '%U:%G %a' /usr/local/bin/quorb 2>&1)"
  [ -f "$root/usr/local/var/lib/games/quorb-scores" ] || fail "install: cmake --install made no score file"
  install_block 4 "$log"
  after=$(tree_of /usr/local)
  if [ "$after" != "$before" ]; then
    echo "$before" >"$logs/install-cmake.before"; echo "$after" >"$logs/install-cmake.after"
    diff "$logs/install-cmake.before" "$logs/install-cmake.after" | head -n 20 >&2
    fail "install: the uninstall left /usr/local changed"
  fi
  say "install: cmake --install put /usr/local/bin/quorb set-group-ID games; the uninstall left /usr/local as it was"
  others=$(chroot "$root" find "/home/$user/quorb" ! -user "$user" | head -n 5)
  [ -z "$others" ] || fail "install: in $user's checkout, not $user's: $others"
  say "install: both ways left nothing but $user's in $user's checkout"
}

step_nosudo() {
  mount_all
  start_x
  # Something to install, where play.sh has installed it all.
  if chroot "$root" dpkg-query -W -f='${Status}' libpng-dev 2>/dev/null | grep -q "install ok installed"; then
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -q remove -y libpng-dev >"$logs/nosudo-remove.log" 2>&1 \
      || fail "nosudo: cannot remove libpng-dev"
    say "nosudo: libpng-dev removed, for play.sh to find missing"
  fi
  status=0
  as_user "$newcomer" 'sh scripts/play.sh' </dev/null >"$logs/nosudo-1.log" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "nosudo: play.sh without sudo did not stop"
  sed 's/^/  /' "$logs/nosudo-1.log" | tee -a "$logs/figures.txt"
  root_command=$(sed -n '/^As root (for example after "su -"), run:$/{n;s/^    //;p;q;}' "$logs/nosudo-1.log")
  again=$(sed -n "/^then, back as $newcomer, run again:\$/{n;s/^    //;p;q;}" "$logs/nosudo-1.log")
  [ -n "$root_command" ] && [ -n "$again" ] || fail "nosudo: play.sh did not say what to run as root and then"
  # Root as after "su -": a login shell in root's home.
  say "nosudo: as root: $root_command"
  chroot "$root" runuser -l root -c "$root_command" </dev/null >"$logs/nosudo-2.log" 2>&1 \
    || { tail -n 40 "$logs/nosudo-2.log" >&2; fail "nosudo: root's command failed"; }
  say "nosudo: as $newcomer, in ~/quorb: $again"
  as_user "$newcomer" "$again" >"$logs/nosudo-3.log" 2>&1 &
  game=$!
  window=$(game_window 900) || { tail -n 40 "$logs/nosudo-3.log" >&2; kill "$game"; fail "nosudo: no game window"; }
  quit_game "$window" "$game" nosudo
  # The old advice's trap: root running play.sh in the newcomer's checkout.
  status=0
  chroot "$root" runuser -l root -c "cd /home/$newcomer/quorb && sh scripts/play.sh" </dev/null \
    >"$logs/nosudo-4.log" 2>&1 || status=$?
  [ "$status" -ne 0 ] && grep -q "belongs to $newcomer" "$logs/nosudo-4.log" \
    || { cat "$logs/nosudo-4.log" >&2; fail "nosudo: root's play.sh in the newcomer's checkout was not refused"; }
  others=$(chroot "$root" find "/home/$newcomer/quorb" ! -user "$newcomer" | head -n 5)
  [ -z "$others" ] || fail "nosudo: in the newcomer's checkout, not the newcomer's: $others"
  say "nosudo: the advice followed word for word ended in the newcomer's game; root's play.sh there was refused; the checkout is all the newcomer's"
  stop_x
}

step_test() {
  mount_all
  start_x
  before=$(packages)
  t0=$(date +%s)
  status=0
  as_player 'sh scripts/test.sh' >"$logs/test.log" 2>&1 || status=$?
  t1=$(date +%s)
  after=$(packages)
  say "test: sh scripts/test.sh as $user: status $status after $((t1 - t0)) s; $((after - before)) packages installed"
  apt_figures "$logs/test.log"
  grep -h 'tests passed\|Skipped\|SKIPPED' "$logs/test.log" | sed 's/^/  /' | tee -a "$logs/figures.txt" || true
  stop_x
  [ "$status" -eq 0 ]
}

step_ci() {
  mount_all
  # pid 1 of a namespace of its own that waits for its one child only.
  init=
  case ${QUORB_FRESH_INIT:-} in
    lazy) init="unshare --pid --fork --mount-proc=$root/proc perl -e
            \$c=fork//die;if(!\$c){exec@ARGV;die}waitpid(\$c,0);exit(\$?>>8)" ;;
    '') ;;
    *) echo "QUORB_FRESH_INIT: lazy or nothing" >&2; exit 2 ;;
  esac
  t0=$(date +%s)
  status=0
  taskset -c "$cpus" $init chroot "$root" sh -c 'cd /root/quorb && CI=true sh .ci/run </dev/null' \
    >"$logs/ci.log" 2>&1 || status=$?
  t1=$(date +%s)
  say "ci: .ci/run as root in /root/quorb (mode $(stat -c %a "$root/root"))${init:+ under a pid 1 that collects no orphan}: status $status after $((t1 - t0)) s"
  grep -h 'tests passed\|SKIPPED' "$logs/ci.log" | sed 's/^/  /' | tee -a "$logs/figures.txt" || true
  [ "$status" -eq 0 ]
}

step_update() {
  [ -d "$root/root/quorb" ] || git clone -q --no-hardlinks "$src" "$root/root/quorb"
  for u in "$user" "$newcomer"; do
    [ -d "$root/home/$u" ] || continue
    [ -d "$root/home/$u/quorb" ] || git clone -q --no-hardlinks "$src" "$root/home/$u/quorb"
  done
  for clone in "$root"/home/*/quorb "$root/root/quorb"; do
    # The users' clones belong to them, not to root.
    git -c safe.directory="$clone" -C "$clone" fetch -q "$src" HEAD || exit 1
    git -c safe.directory="$clone" -C "$clone" reset -q --hard FETCH_HEAD || exit 1
  done
  for u in "$user" "$newcomer"; do
    [ -d "$root/home/$u/quorb" ] && chroot "$root" chown -R "$u:$u" "/home/$u/quorb"
  done
  say "update: the clones at $(git -C "$root/root/quorb" rev-parse --short HEAD)"
}

step_clean() {
  umount_all
  # Refuse to remove anything that is still mounted underneath.
  if grep -q " $root/" /proc/mounts; then echo "still mounted under $root" >&2; exit 1; fi
  rm -rf --one-file-system "$root"
  say "clean: $root removed"
}

for step in $steps; do
  case $step in
    setup|play|install|nosudo|test|ci|clean|update) "step_$step" ;;
    *) echo "unknown step $step" >&2; exit 2 ;;
  esac
done
