#!/bin/sh
# Builds the Debian package of quorb on a Debian 12 machine: installs the
# package tools and the build dependencies that debian/control declares,
# then builds the binary package, which lands in the directory above the
# checkout; it ends by saying how to install it.
set -e
script=$0
cd "$(dirname "$0")/.."
QUORB_SCRIPT=$script sh scripts/deps.sh package
. scripts/apt.sh
# Whatever Build-Depends names beyond that and is not installed yet.
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  apt_need_root " what debian/control's Build-Depends names" "apt-get build-dep -y $PWD"
  apt_update_once
  apt_run build-dep -y ./
fi
. scripts/checkout.sh
checkout_refuse_foreign_root "$script" "The packages it needs are installed now."
dpkg-buildpackage -us -uc -b
deb=$(cd .. && pwd)/$(cd .. && ls -t quorb_*.deb | head -n 1)
echo "Built: $deb"
echo "Install it with: sudo apt-get install $deb"
