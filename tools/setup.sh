#!/usr/bin/env bash
# Installs the packages the build and the tests need. Idempotent: apt-get update
# runs only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config libluajit-5.1-dev zlib1g-dev libgtk-3-dev
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libfreeimage-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth ninja-build
  libxtst-dev libxfixes-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
