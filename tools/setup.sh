#!/usr/bin/env bash
# Installs the packages the build and the tests need. Idempotent: apt-get update
# runs only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config libluajit-5.1-dev zlib1g-dev libgtk-3-dev
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libfreeimage-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth ninja-build
  libxtst-dev libxfixes-dev locales clang libclang-rt-14-dev
  libsquish-dev libfreetype-dev xfonts-base fonts-dejavu-core libsdl2-dev libxrandr-dev
  libvorbis-dev libogg-dev libvpx-dev
  glslang-dev glslang-tools spirv-tools libspirv-cross-c-shared-dev
  ccache mold
  libsodium-dev libxxhash-dev libseccomp-dev
  # Profiles of the benchmarks and the sample game.
  linux-perf
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# The locale tests read numbers under a decimal comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
