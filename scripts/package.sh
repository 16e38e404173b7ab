#!/bin/sh
# Builds the Debian package of quorb on a Debian 12 machine: installs the
# package tools and the build dependencies that debian/control declares,
# then builds the binary package, which lands in the directory above the
# checkout. Install it afterwards with: sudo apt-get install ../quorb_*.deb
set -e
cd "$(dirname "$0")/.."
. scripts/apt.sh
apt_install_missing build-essential dpkg-dev debhelper
# Whatever Build-Depends names and is not installed yet.
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  apt_need_root " what debian/control's Build-Depends names"
  apt_update_once
  apt_run build-dep -y ./
fi
dpkg-buildpackage -us -uc -b
echo "Built: $(ls -t ../quorb_*.deb | head -n 1)"
