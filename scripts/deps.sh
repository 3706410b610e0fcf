#!/usr/bin/env bash
# Installs, on Debian 12, every package that the build and the test suite
# need; does nothing when all are present. Runs apt-get as root (or via sudo).
set -euo pipefail

packages=(
  cmake g++ clang-14 libclang-rt-14-dev binutils zip unzip
  libgtest-dev libgmock-dev libbenchmark-dev libmpfr-dev libgmp-dev libfuzzer-14-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386
  g++-aarch64-linux-gnu qemu-user
  pkg-config python3-numpy mono-mcs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
