#!/usr/bin/env bash
# Builds the Windows release, Trelvane-VERSION-windows.zip: the x86 and x64
# DLLs with their import libraries, the header, the module-definition file, a
# CMake package, the Python package, a README for Windows users, CHANGELOG,
# LICENSE and SHA-256 sums of every file in it; beside it the Python wheels
# for 32-bit and 64-bit Windows and the Debian package of the Linux library.
# Prints the zip's path.
#
#   scripts/release.sh [--out DIR] [--build DIR]
#
#   --out DIR    where they go (TRELVANE_RELEASE_OUT; default dist)
#   --build DIR  the builds and the staged tree (TRELVANE_RELEASE_BUILD;
#                default build/release)
#
# Two runs from the same commit give the same bytes: the DLLs carry no time
# stamp (linked stripped, with --no-insert-timestamp), and every zip entry
# has the time SOURCE_DATE_EPOCH (default: the commit time of HEAD), mode
# 644 and a fixed place in a sorted order.
#
# Authenticode signing, only when both are given (osslsigncode):
#   TRELVANE_SIGN_CERT       PEM certificate chain
#   TRELVANE_SIGN_KEY        PEM private key
#   TRELVANE_SIGN_PASS_FILE  file holding the key's password (optional)
#   TRELVANE_SIGN_TIMESTAMP  RFC 3161 time-stamp server URL (optional; without
#                            it the signature has no counter-signature, and a
#                            signed zip is as reproducible as the signature)
# The signing time is SOURCE_DATE_EPOCH. Paths only reach osslsigncode's
# command line, never the key or the password.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

out=${TRELVANE_RELEASE_OUT:-dist}
work=${TRELVANE_RELEASE_BUILD:-build/release}
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --build) work=$2; shift 2 ;;
    *) echo "usage: $0 [--out DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
absolute() { case $1 in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }
# Relative to the caller, except the defaults, which lie in the source tree.
[ "$out" = dist ] || out=$(absolute "$out")
[ "$work" = build/release ] || work=$(absolute "$work")

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD 2>/dev/null || echo 315532800)
fi
# A zip cannot hold times before 1980.
[ "$SOURCE_DATE_EPOCH" -ge 315532800 ] || SOURCE_DATE_EPOCH=315532800
export SOURCE_DATE_EPOCH

sign_cert=${TRELVANE_SIGN_CERT:-} sign_key=${TRELVANE_SIGN_KEY:-}
if [ -n "$sign_cert$sign_key" ]; then
  if [ -z "$sign_cert" ] || [ -z "$sign_key" ]; then
    echo "release: signing needs both TRELVANE_SIGN_CERT and TRELVANE_SIGN_KEY" >&2; exit 2
  fi
  sign_cert=$(absolute "$sign_cert") sign_key=$(absolute "$sign_key")
  command -v osslsigncode >/dev/null || {
    echo "release: osslsigncode is missing (run scripts/deps.sh test)" >&2; exit 2; }
fi

version=$(sed -nE 's/^project\(Trelvane VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
name=Trelvane-$version-windows
stage=$work/$name
rm -rf "$stage" && mkdir -p "$stage/x86" "$stage/x64" "$stage/include" "$stage/python/trelvane" \
  "$stage/lib/cmake/Trelvane" "$out"

for arch in mingw32:x86 mingw64:x64; do
  preset=${arch%%:*} dir=${arch##*:}
  cmake --preset "$preset" -B "$work/$preset" -DCMAKE_SHARED_LINKER_FLAGS=-s \
    -DTRELVANE_BUILD_TESTS=OFF -DTRELVANE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$work/$preset" -j "$(nproc)" >/dev/null
  for file in Trelvane.dll Trelvane.lib; do
    [ -f "$work/$preset/$file" ] || { echo "release: $preset built no $file" >&2; exit 1; }
    cp "$work/$preset/$file" "$stage/$dir/"
  done
  if [ -n "$sign_cert" ]; then
    args=(sign -certs "$sign_cert" -key "$sign_key" -h sha256 -n Trelvane -time "$SOURCE_DATE_EPOCH")
    [ -z "${TRELVANE_SIGN_PASS_FILE:-}" ] || args+=(-readpass "$(absolute "$TRELVANE_SIGN_PASS_FILE")")
    [ -z "${TRELVANE_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$TRELVANE_SIGN_TIMESTAMP")
    rm -f "$work/$dir-signed.dll"
    if ! log=$(osslsigncode "${args[@]}" -in "$stage/$dir/Trelvane.dll" -out "$work/$dir-signed.dll" 2>&1); then
      echo "release: signing $dir/Trelvane.dll failed:" >&2; echo "$log" >&2; exit 1
    fi
    mv "$work/$dir-signed.dll" "$stage/$dir/Trelvane.dll"
  fi
done

cp include/Trelvane.h "$stage/include/"
cp src/Trelvane.def LICENSE CHANGELOG.md "$stage/"
cp python/trelvane/__init__.py python/trelvane/py.typed "$stage/python/trelvane/"
echo "__version__ = \"$version\"" > "$stage/python/trelvane/_version.py"
cp release/TrelvaneConfig.cmake "$stage/lib/cmake/Trelvane/"
sed "s/@VERSION@/$version/" release/TrelvaneConfigVersion.cmake.in \
  > "$stage/lib/cmake/Trelvane/TrelvaneConfigVersion.cmake"
awk -f release/readme.awk release/README.md > "$stage/README.md"

(cd "$stage" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | sed 's|^\./||' |
  xargs sha256sum > SHA256SUMS)
find "$stage" -type d -exec chmod 755 {} + && find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

zip=$out/$name.zip
rm -f "$zip"
# Entries in sorted order, no directory entries, no extra fields (-X: no
# owner, no Unix times); DOS times are local, so the zone is fixed.
case $zip in /*) zip_path=$zip ;; *) zip_path=$root/$zip ;; esac
(cd "$work" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D "$zip_path" -@)

# The Python wheels for Windows, each with the zip's DLL of its architecture
# (their entries dated SOURCE_DATE_EPOCH too; the modes of the files they
# are made from, written under a fixed umask).
(umask 022 && /usr/bin/python3 packaging/windows_wheels.py "$stage/x86/Trelvane.dll" \
  "$stage/x64/Trelvane.dll" "$out" >&2)
# The Debian package of the Linux library.
packaging/deb.sh "$out" "$work/deb" >&2
echo "$zip"
