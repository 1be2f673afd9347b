#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the system needs.
# Idempotent and non-interactive; run as root.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 libsqlite3-dev libsqlitecpp-dev
  libxml2-dev
  fuse3 libfuse3-dev liburing-dev
  fio btrfs-progs
  acl libacl1-dev attr
  libblkid-dev uuid-dev util-linux
  libsystemd-dev
  libkrb5-dev krb5-user
  qtbase5-dev libkf5config-dev
  libkf5kio-dev libkf5service-dev libkf5coreaddons-dev extra-cmake-modules
  dbus-daemon dbus-bin
  krb5-kdc krb5-admin-server
  libqt5test5 libqt5svg5 shared-mime-info
  adwaita-icon-theme hicolor-icon-theme fonts-dejavu-core
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
