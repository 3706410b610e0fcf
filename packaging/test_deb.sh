#!/usr/bin/env bash
# The .deb as a user gets it: built by packaging/deb.sh, its file list,
# control fields and machine-readable copyright file checked, extracted with
# dpkg -x into a scratch root; trelvane.pc names /usr, so pkg-config leaves
# the system directories out; a consumer built against it with find_package
# and with pkg-config runs, and the packaged library passes the conformance
# vectors.
#
#   test_deb.sh SOURCE_DIR WORK_DIR VERSION VECTOR_RUNNER VECTORS
#
# packaging/CMakeLists.txt registers it with the programs it needs.
set -euo pipefail
src=$1 work=$2 version=$3 runner=$4 vectors=$5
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
field Multi-Arch same

lib=usr/lib/$multiarch
want="usr/include/Trelvane.h
$lib/cmake/Trelvane/TrelvaneConfig.cmake
$lib/cmake/Trelvane/TrelvaneConfigVersion.cmake
$lib/cmake/Trelvane/TrelvaneTargets-release.cmake
$lib/cmake/Trelvane/TrelvaneTargets.cmake
$lib/libTrelvane.so -> libTrelvane.so.${version%%.*}
$lib/libTrelvane.so.${version%%.*} -> libTrelvane.so.$version
$lib/libTrelvane.so.$version
$lib/pkgconfig/trelvane.pc
usr/share/doc/trelvane/copyright"
got=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }' | sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: files in the package:"; diff <(echo "$want") <(echo "$got") || true; fail=1
fi
echo "$got"

root=$work/root
dpkg -x "$deb" "$root"

# The copyright file, read by dpkg's own parser of control paragraphs into
# one file per field (PARAGRAPH.FIELD), against LICENSE.
fields=$work/copyright
mkdir -p "$fields"
perl -MDpkg::Control::HashCore -e '
  open(my $in, "<", $ARGV[0]) or die "$ARGV[0]: $!\n";
  for (my $n = 1; ; $n++) {
    my $c = Dpkg::Control::HashCore->new;
    last unless $c->parse($in, $ARGV[0]);
    for (keys %$c) { open(my $out, ">", "$ARGV[1]/$n.$_") or die; print $out "$c->{$_}\n"; }
  }' "$root/usr/share/doc/trelvane/copyright" "$fields" || { echo "FAIL: copyright does not parse"; fail=1; }
copyright() { # FILE WANT
  local got; got=$(cat "$fields/$1" 2>/dev/null || true)
  [ "$got" = "$2" ] || { echo "FAIL: copyright $1 is '$got', not '$2'"; fail=1; }
}
copyright 1.Format https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
copyright 2.Files '*'
copyright 2.Copyright "$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")"
copyright 2.License "Expat
$(sed '1,/^Copyright (c) /d' "$src/LICENSE" | sed '/./,$!d')"
cmake -S "$src/packaging/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
run() { # NAME PROGRAM
  if [ "$(env -u LD_LIBRARY_PATH "$2")" = ok ]; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}
run "find_package consumer" "$work/consumer/deb_consumer"

# trelvane.pc as a consumer of the installed package reads it: paths under
# /usr, which pkg-config leaves out as system directories.
export PKG_CONFIG_PATH=$root/$lib/pkgconfig
pc() { # WANT ARG...
  local want=$1 got; shift
  got=$(pkg-config "$@" trelvane | sed 's/ *$//')
  [ "$got" = "$want" ] || { echo "FAIL: pkg-config $* gives '$got', not '$want'"; fail=1; }
}
pc -lTrelvane --libs
pc "" --cflags
pc "/$lib" --variable=libdir
pc /usr/include --variable=includedir

# The pkg-config line of the README, against the root as sysroot (system
# directories kept); the rpath lets it start without LD_LIBRARY_PATH.
cc "$src/packaging/consumer/main.c" $(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 \
  PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs trelvane) -Wl,-rpath,"$root/$lib" -o "$work/consumer-pc"
run "pkg-config consumer" "$work/consumer-pc"
loaded=$(env -u LD_LIBRARY_PATH ldd "$work/consumer-pc" | awk '/libTrelvane/ { print $3 }')
[ "$(realpath "$loaded")" = "$(realpath "$root/$lib/libTrelvane.so.$version")" ] ||
  { echo "FAIL: the pkg-config consumer loads '$loaded'"; fail=1; }

"$runner" "$vectors" "$root/$lib/libTrelvane.so.${version%%.*}" || { echo "FAIL conformance vectors"; fail=1; }
exit $fail
