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

# Sets $apt_sudo for running apt as root, or stops the script.
apt_need_root() { # WHAT
  if [ "$(id -u)" = 0 ]; then
    apt_sudo=""
  elif command -v sudo >/dev/null 2>&1; then
    apt_sudo="sudo"
  else
    echo "$0: to be installed:$1; that needs root, and sudo is not installed." >&2
    echo "Run the script as root, or install sudo (as root: apt-get install sudo; adduser $(id -un) sudo; then log in again)." >&2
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

# Installs whatever of PACKAGE... is missing. APT_INSTALL_OPTIONS may add
# options such as --no-install-recommends.
apt_install_missing() { # PACKAGE...
  apt_find_missing "$@"
  [ -z "$missing" ] && return 0
  apt_need_root "$missing"
  echo "Installing:$missing"
  apt_update_once
  apt_run install -y ${APT_INSTALL_OPTIONS:-} $missing
}
