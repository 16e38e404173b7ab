#!/bin/sh
# Installs the Debian packages that building, playing and testing quorb need.
set -e
PACKAGES="build-essential cmake pkg-config libgtk2.0-dev libpng-dev libcairo2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libxdamage-dev xvfb xauth xdotool x11-utils \
  fonts-dejavu-core openbox debhelper dpkg-dev lintian man-db appstream \
  desktop-file-utils clang libclang-rt-14-dev valgrind"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "Installing:$missing"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
