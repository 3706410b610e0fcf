#!/usr/bin/env bash
# Builds the Debian package of the library (header, CMake package and
# pkg-config file included, under /usr) and prints its path. Under umask 022
# whatever the caller's, so that the package's folders are world-readable;
# with SOURCE_DATE_EPOCH set, two runs give the same bytes.
#
#   packaging/deb.sh [OUT_DIR [BUILD_DIR]]     defaults: dist, build/deb
#
#   TRELVANE_LOCAL_VERSION  a label for the package's version, VERSION+LABEL
#                           (scripts/release.sh: dirty for an uncommitted tree)
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)
build=$(mkdir -p "${2:-$root/build/deb}" && cd "${2:-$root/build/deb}" && pwd)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTRELVANE_BUILD_TESTS=OFF -DTRELVANE_BUILD_EXAMPLES=OFF \
  -DTRELVANE_LOCAL_VERSION="${TRELVANE_LOCAL_VERSION:-}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Trelvane >/dev/null
rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$build/cpack" >/dev/null)
deb=$(find "$build/cpack" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || { echo "deb.sh: cpack wrote no .deb" >&2; exit 1; }
cp "$deb" "$out/"
echo "$out/$(basename "$deb")"
