#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing quibl needs. Idempotent: when every
# package is present already it changes nothing. Works as root and through sudo.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config mold python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev libssl-dev
  libboost-context-dev gdb binutils
  clang-format clang-tidy
  libyara-dev libarchive-dev yara
  libmspack-dev gcab cpio lz4 ncompress mscompress sharutils
  libcurl4-openssl-dev nlohmann-json3-dev
  qtbase5-dev qttools5-dev-tools libqt5svg5-dev
  python3-fonttools fonts-dejavu-core xvfb xauth libx11-dev
  xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
