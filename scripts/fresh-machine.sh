#!/bin/sh
# Not part of CI: the README's two commands tried on a freshly made Debian 12
# root file system, as a new user would find it, for whoever prepares a
# release. Run as root on a Debian machine. It makes a minbase bookworm with
# debootstrap from this machine's Debian mirror, adds sudo, git and a plain
# user "player" allowed to use sudo, clones the checkout into the player's
# home and, with /proc, /sys, /dev, /dev/pts and /dev/shm mounted and an Xvfb
# of its own shared in:
#   play   sh scripts/play.sh as the player: the packages it installed, their
#          download size and the time until the game's first window, which is
#          then closed with Control+Q;
#   test   sh scripts/test.sh as the player, timed;
#   ci     .ci/run as root on a clean clone, timed.
# Usage: scripts/fresh-machine.sh ROOT [STEP...]
#   STEP: setup play test ci clean (default: all of them, in that order);
#   update brings both clones to this checkout's current commit. For .ci/run
#   on a machine where nothing is installed yet: ROOT setup ci clean.
#   ROOT is made by setup and removed by clean; everything mounted is
#   unmounted on every way out. The programs in the chroot run on at most
#   8 CPUs (QUORB_FRESH_CPUS, a taskset list, default 0-7).
# Logs and figures go to ROOT.log/ (kept after clean).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 ROOT [setup|play|test|ci|clean]..." >&2; exit 2; }
root=$(realpath -m "$1")
shift
steps=${*:-setup play test ci clean}
logs=$root.log
cpus=${QUORB_FRESH_CPUS:-0-7}
user=player
[ "$(id -u)" = 0 ] || { echo "$0: run as root" >&2; exit 1; }
mkdir -p "$logs"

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
  cp "$logs/Xauthority" "$root/home/$user/.Xauthority"
  chroot "$root" chown "$user:$user" "/home/$user/.Xauthority"
}
stop_x() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null; xpid=""; return 0; }

cleanup() { stop_x; umount_all; }
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Runs a shell command in the chroot as the player, in the checkout, with a
# login environment and the shared display.
as_player() {
  taskset -c "$cpus" chroot "$root" runuser -l "$user" -c \
    "export DISPLAY=${display:-} XAUTHORITY=/home/$user/.Xauthority; cd ~/quorb && $1"
}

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
  printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
    "$m" "$m" "$security" >"$root/etc/apt/sources.list"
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
  # The checkout as committed, for the player and (clean) for root.
  git clone -q "$src" "$root/home/$user/quorb"
  chroot "$root" chown -R "$user:$user" "/home/$user/quorb"
  # Root's clone where others may read it: the privilege test's throwaway
  # user must reach the installed program under the build tree.
  git clone -q "$src" "$root/srv/quorb"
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
  DISPLAY=$display XAUTHORITY=$logs/Xauthority xdotool windowfocus --sync "$window" key ctrl+q
  wait "$player" && say "play: the game ended with status 0 after Control+Q" \
    || { say "play: play.sh ended with status $?"; exit 1; }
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
  t0=$(date +%s)
  status=0
  taskset -c "$cpus" chroot "$root" sh -c 'cd /srv/quorb && CI=true sh .ci/run </dev/null' \
    >"$logs/ci.log" 2>&1 || status=$?
  t1=$(date +%s)
  say "ci: .ci/run as root: status $status after $((t1 - t0)) s"
  grep -h 'tests passed\|SKIPPED' "$logs/ci.log" | sed 's/^/  /' | tee -a "$logs/figures.txt" || true
  [ "$status" -eq 0 ]
}

step_update() {
  [ -d "$root/srv/quorb" ] || git clone -q "$src" "$root/srv/quorb"
  for clone in "$root/home/$user/quorb" "$root/srv/quorb"; do
    # The player's clone belongs to the player, not to root.
    git -c safe.directory="$clone" -C "$clone" fetch -q "$src" HEAD || exit 1
    git -c safe.directory="$clone" -C "$clone" reset -q --hard FETCH_HEAD || exit 1
  done
  chroot "$root" chown -R "$user:$user" "/home/$user/quorb"
  say "update: both clones at $(git -C "$root/srv/quorb" rev-parse --short HEAD)"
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
    setup|play|test|ci|clean|update) "step_$step" ;;
    *) echo "unknown step $step" >&2; exit 2 ;;
  esac
done
