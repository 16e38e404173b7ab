# Installing Debian packages for the scripts: sourced, not run. As root apt
# runs directly, otherwise through sudo; without either the script stops at
# once, saying what to do. The package lists are updated at most once per
# run, and only when something is to be installed.

# The packages of PACKAGE... that are not installed, into $missing.
apt_find_missing() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
}

# The script the user ran, for what the scripts say: deps.sh, run by play.sh,
# test.sh or package.sh, is told that one's name (as it was typed) in
# QUORB_SCRIPT.
apt_script=${QUORB_SCRIPT:-$0}

# Whether this user may run apt through sudo: a member of the group that
# Debian's sudoers lets in (sudo may ask for the password), or one whom sudo
# lets in without one (sudo -n never asks for a password).
apt_may_sudo() {
  command -v sudo >/dev/null 2>&1 || return 1
  case " $(id -nG) " in *" sudo "*) return 0 ;; esac
  sudo -n true >/dev/null 2>&1
}

# Sets $apt_sudo for running apt as root, or stops the script. Without sudo
# it says what to run as root: ROOT_COMMAND, which installs the packages and
# writes nothing into the checkout, after which the user runs the script
# again, so that the checkout and all it builds stay the user's.
apt_need_root() { # WHAT ROOT_COMMAND
  if [ "$(id -u)" = 0 ]; then
    apt_sudo=""
  elif apt_may_sudo; then
    apt_sudo="sudo"
  else
    if command -v sudo >/dev/null 2>&1; then
      why="you may not use sudo"
      sudo_hint="(Or have root let you use sudo: adduser $(id -un) sudo; then log in again.)"
    else
      why="sudo is not installed"
      sudo_hint="(Or have root install sudo and let you use it: apt-get install sudo; adduser $(id -un) sudo; then log in again.)"
    fi
    {
      echo "$apt_script: to be installed:$1; that needs root, and $why."
      echo "As root (for example after \"su -\"), run:"
      echo "    $2"
      case $apt_script in
        */deps.sh|deps.sh) ;;
        *) echo "then, back as $(id -un), run again:"
           echo "    sh $apt_script" ;;
      esac
      echo "$sudo_hint"
    } >&2
    exit 1
  fi
}

# apt-get with its arguments, as root, never asking a question; debconf's
# frontend is passed on through sudo, which drops it from the environment.
apt_run() {
  $apt_sudo env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300 "$@"
}

apt_update_once() {
  if [ -z "${QUORB_APT_UPDATED:-}" ]; then
    apt_run update
    QUORB_APT_UPDATED=1
    export QUORB_APT_UPDATED
  fi
}

# Installs whatever of PACKAGE... is missing; without root or sudo, ROOT_COMMAND
# is what root is told to run. APT_INSTALL_OPTIONS may add options such as
# --no-install-recommends.
apt_install_missing() { # ROOT_COMMAND PACKAGE...
  root_command=$1
  shift
  apt_find_missing "$@"
  [ -z "$missing" ] && return 0
  apt_need_root "$missing" "$root_command"
  echo "Installing:$missing"
  apt_update_once
  apt_run install -y ${APT_INSTALL_OPTIONS:-} $missing
}
