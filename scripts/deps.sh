#!/usr/bin/env bash
# Installs, on Debian 12, the packages that a job needs; does nothing when
# all are present. Runs apt-get as root (or through sudo).
#
#   scripts/deps.sh run     the library and the example host: a compiler and CMake
#   scripts/deps.sh js      the npm package alone (the wasm preset's build):
#                           the library's compiler, clang and lld for the
#                           kernel, Node and npm (npm ci of js/dev, npm pack)
#   scripts/deps.sh python  pip install of this repository into a venv of
#                           /usr/bin/python3 (--system-site-packages, --no-index)
#   scripts/deps.sh test    everything the test suite needs (the default); the
#                           npm package's development packages come later, from
#                           its lockfile by `npm ci` (the test fixture js_dev)
#   scripts/deps.sh fresh   the host that makes fresh roots (scripts/fresh.sh)
set -euo pipefail

run=(cmake g++ make)
python=("${run[@]}" python3-dev python3-venv python3-numpy python3-setuptools python3-wheel)
test=(
  "${python[@]}" clang-14 libclang-rt-14-dev clang-format-14 lld-14 llvm-14 binutils zip unzip
  libgtest-dev libgmock-dev libbenchmark-dev libmpfr-dev libgmp-dev libfuzzer-14-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386
  g++-aarch64-linux-gnu qemu-user
  pkg-config mono-mcs osslsigncode openssl
  dpkg-dev python3-pandas python3-pip
  python3-dask python3-distributed python3-psutil mypy python3-pyflakes black
  file clang-tools-14 git python3-numba python3-mpmath python3-hypothesis
  python3.11-dbg libpython3.11-dbg
  nodejs npm chromium
  postgresql-15 postgresql-server-dev-15 libsqlite3-dev sqlite3
  r-base-dev r-cran-testthat r-cran-xts r-cran-zoo r-cran-ttr r-cran-data.table
)
js=("${run[@]}" clang-14 lld-14 nodejs npm)
fresh=(debootstrap git)

case "${1:-test}" in
  run) packages=("${run[@]}") ;;
  js) packages=("${js[@]}") ;;
  python) packages=("${python[@]}") ;;
  test) packages=("${test[@]}") ;;
  fresh) packages=("${fresh[@]}") ;;
  *) echo "usage: $0 [run|js|python|test|fresh]" >&2; exit 2 ;;
esac

# A name counts as present when a package of it is installed, or an
# installed package provides it (a nodejs that ships its own npm).
provided=$(dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null |
  awk -F'|' '$1 ~ /^ii/ { n = split($2, p, ","); for (i = 1; i <= n; i++) { sub(/^ +/, "", p[i]); sub(/ .*/, "", p[i]); print p[i] } }')
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    grep -qxF "$p" <<<"$provided" || missing+=("$p")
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
$sudo apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
