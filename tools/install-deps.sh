#!/bin/sh
# Installs every Debian package that building, running and testing the shell needs.
# Idempotent; run as root (or through sudo) on Debian 12.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config git
  libgtk-4-dev libwebkitgtk-6.0-dev
  libbrotli-dev brotli
  nlohmann-json3-dev
  libboost-dev
  libcurl4-openssl-dev libsodium-dev libssl-dev openssl
  libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  minisign
  xvfb xauth x11-utils dbus dbus-x11 xdotool imagemagick
  python3 python3-gi gir1.2-glib-2.0
  procps psmisc iproute2 util-linux
"

# shellcheck disable=SC2086
exec "$(dirname "$0")/ensure-packages.sh" $PACKAGES
