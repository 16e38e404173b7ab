#!/bin/sh
# Builds the Debian package of quorb on a Debian 12 machine: installs the
# package tools and the build dependencies that debian/control declares,
# then builds the binary package, which lands in the directory above the
# checkout. Install it afterwards with: sudo apt-get install ../quorb_*.deb
set -e
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
missing=""
for p in build-essential dpkg-dev debhelper; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y $missing
fi
# Whatever Build-Depends names and is not installed yet.
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  $SUDO apt-get update
  $SUDO apt-get build-dep -y ./
fi
dpkg-buildpackage -us -uc -b
echo "Built: $(ls -t ../quorb_*.deb | head -n 1)"
