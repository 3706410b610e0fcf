#!/usr/bin/env bash
# The .deb as a user gets it: built by packaging/deb.sh, its file list and
# control fields checked, extracted with dpkg -x into a scratch root, then a
# consumer built against it with find_package and with pkg-config runs, and
# the packaged library passes the conformance vectors.
#
#   test_deb.sh SOURCE_DIR WORK_DIR VERSION VECTOR_RUNNER VECTORS
set -euo pipefail
src=$1 work=$2 version=$3 runner=$4 vectors=$5
for tool in dpkg-deb dpkg-shlibdeps pkg-config cc; do
  command -v $tool >/dev/null || { echo "FAIL: $tool missing; run scripts/deps.sh test"; exit 1; }
done
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)
deb=$("$src/packaging/deb.sh" "$work" "$work/build")
arch=$(dpkg --print-architecture) multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(basename "$deb")" = "trelvane_${version}_${arch}.deb" ] || { echo "FAIL: named $deb"; exit 1; }

fail=0
field() { # NAME WANT
  local got; got=$(dpkg-deb -f "$deb" "$1")
  [ "$got" = "$2" ] || { echo "FAIL: $1 is '$got', not '$2'"; fail=1; }
}
field Package trelvane
field Version "$version"
field Architecture "$arch"

lib=usr/lib/$multiarch
want="usr/include/Trelvane.h
$lib/cmake/Trelvane/TrelvaneConfig.cmake
$lib/cmake/Trelvane/TrelvaneConfigVersion.cmake
$lib/cmake/Trelvane/TrelvaneTargets-release.cmake
$lib/cmake/Trelvane/TrelvaneTargets.cmake
$lib/libTrelvane.so -> libTrelvane.so.${version%%.*}
$lib/libTrelvane.so.${version%%.*} -> libTrelvane.so.$version
$lib/libTrelvane.so.$version
$lib/pkgconfig/trelvane.pc"
got=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }' | sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: files in the package:"; diff <(echo "$want") <(echo "$got") || true; fail=1
fi
echo "$got"

root=$work/root
dpkg -x "$deb" "$root"
cmake -S "$src/packaging/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
run() { # NAME PROGRAM
  if [ "$(env -u LD_LIBRARY_PATH "$2")" = ok ]; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}
run "find_package consumer" "$work/consumer/deb_consumer"

# The pkg-config line of the README: the rpath lets it start without LD_LIBRARY_PATH.
export PKG_CONFIG_PATH=$root/$lib/pkgconfig
cc "$src/packaging/consumer/main.c" $(pkg-config --cflags --libs trelvane) \
  -Wl,-rpath,"$(pkg-config --variable=libdir trelvane)" -o "$work/consumer-pc"
run "pkg-config consumer" "$work/consumer-pc"
loaded=$(env -u LD_LIBRARY_PATH ldd "$work/consumer-pc" | awk '/libTrelvane/ { print $3 }')
[ "$(realpath "$loaded")" = "$(realpath "$root/$lib/libTrelvane.so.$version")" ] ||
  { echo "FAIL: the pkg-config consumer loads '$loaded'"; fail=1; }

"$runner" "$vectors" "$root/$lib/libTrelvane.so.${version%%.*}" || { echo "FAIL conformance vectors"; fail=1; }
exit $fail
