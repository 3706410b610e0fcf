#!/usr/bin/env bash
# Builds the Windows release, Trelvane-VERSION-windows.zip: the x86 and x64
# DLLs and the files release/zip.cmake lists (the one list of the zip's
# contents), with SHA-256 sums of every file in it; beside it the Python wheels
# for 32-bit and 64-bit Windows and for Linux, the Debian package of the
# Linux library, and SHA256SUMS over all of them. Prints the zip's path.
#
#   scripts/release.sh [--out DIR] [--build DIR] [--allow-dirty]
#
#   --out DIR      where they go (TRELVANE_RELEASE_OUT; default dist)
#   --build DIR    the builds and the staged tree (TRELVANE_RELEASE_BUILD;
#                  default build/release)
#   --allow-dirty  release a tree with changes git has not committed (or a
#                  tree outside git); the version in every artefact's name
#                  becomes VERSION+dirty. Without it such a tree is refused.
#
# Two runs from the same commit give the same bytes: the DLLs carry no time
# stamp (linked stripped, with --no-insert-timestamp), and every zip entry
# has the time SOURCE_DATE_EPOCH (default: the commit time of HEAD; whole
# seconds, anything else is refused), mode 644 and a fixed place in a
# sorted order. The wheels and the .deb are made under umask 022 with the
# same SOURCE_DATE_EPOCH.
#
# TRELVANE_PYTHON is the Python that builds the wheels (default: the one
# cmake/python.cmake names).
#
# Authenticode signing, only when both are given (osslsigncode):
#   TRELVANE_SIGN_CERT       PEM certificate chain
#   TRELVANE_SIGN_KEY        PEM private key
#   TRELVANE_SIGN_PASS_FILE  file holding the key's password (optional)
#   TRELVANE_SIGN_TIMESTAMP  RFC 3161 time-stamp server URL (optional; without
#                            it the signature has no counter-signature, and a
#                            signed zip is as reproducible as the signature)
# The signing time is SOURCE_DATE_EPOCH. The same key signs SHA256SUMS
# (openssl cms: SHA256SUMS.p7s, detached, DER, the chain included and no
# signed attributes, so no signing time). Paths only reach the command lines
# of osslsigncode and openssl, never the key or the password.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
# git speaks for this tree only if the tree is its top: an exported tree
# inside another repository's (ignored) folder is outside git.
if top=$(git rev-parse --show-toplevel 2>&1) && [ "$top" = "$(pwd -P)" ]; then in_git=1; else in_git=0; fi

out=${TRELVANE_RELEASE_OUT:-dist}
work=${TRELVANE_RELEASE_BUILD:-build/release}
allow_dirty=0
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --build) work=$2; shift 2 ;;
    --allow-dirty) allow_dirty=1; shift ;;
    *) echo "usage: $0 [--out DIR] [--build DIR] [--allow-dirty]" >&2; exit 2 ;;
  esac
done
absolute() { case $1 in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }
# Relative to the caller, except the defaults, which lie in the source tree.
[ "$out" = dist ] || out=$(absolute "$out")
[ "$work" = build/release ] || work=$(absolute "$work")

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=315532800
  [ $in_git -eq 0 ] || SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD 2>/dev/null || echo 315532800)
fi
# A zip holds 1980 to 2107: earlier times become 1980, later ones are refused.
if ! [[ $SOURCE_DATE_EPOCH =~ ^[0-9]{1,10}$ ]] || [ "$SOURCE_DATE_EPOCH" -gt 4354819198 ]; then
  echo "release: SOURCE_DATE_EPOCH must be whole seconds since 1970 up to 4354819198 (2107), not '$SOURCE_DATE_EPOCH'" >&2
  exit 2
fi
SOURCE_DATE_EPOCH=$((10#$SOURCE_DATE_EPOCH))
[ "$SOURCE_DATE_EPOCH" -ge 315532800 ] || SOURCE_DATE_EPOCH=315532800
export SOURCE_DATE_EPOCH

# Only a committed tree is released under its plain version: its bytes are
# those of the commit whose time they carry.
version=$(cmake -P cmake/version.cmake)
if [ $in_git -eq 0 ] || ! changes=$(git status --porcelain 2>/dev/null); then
  changes="(not the top of a git work tree, so nothing says which commit this is; git: ${top%%$'\n'*})"
fi
if [ -n "$changes" ]; then
  if [ $allow_dirty -eq 0 ]; then
    echo "release: the tree is not a commit as it stands; commit the changes, or give --allow-dirty" \
      "to release it as $version+dirty:" >&2
    head -n 20 <<<"$changes" >&2
    exit 2
  fi
  # The local version label, for the .deb (deb.sh) and the wheels (setup.py).
  export TRELVANE_LOCAL_VERSION=dirty
else
  unset TRELVANE_LOCAL_VERSION
fi
release_version=$(cmake -DTRELVANE_LOCAL_VERSION="${TRELVANE_LOCAL_VERSION:-}" -P cmake/version.cmake)

# The Python of the wheels (cmake/python.cmake: TRELVANE_PYTHON, else its default).
TRELVANE_PYTHON=$(cmake -P cmake/python.cmake)
export TRELVANE_PYTHON

sign_cert=${TRELVANE_SIGN_CERT:-} sign_key=${TRELVANE_SIGN_KEY:-}
if [ -n "$sign_cert$sign_key" ]; then
  if [ -z "$sign_cert" ] || [ -z "$sign_key" ]; then
    echo "release: signing needs both TRELVANE_SIGN_CERT and TRELVANE_SIGN_KEY" >&2; exit 2
  fi
  sign_cert=$(absolute "$sign_cert") sign_key=$(absolute "$sign_key")
  for tool in osslsigncode openssl; do
    command -v $tool >/dev/null || { echo "release: $tool is missing (run scripts/deps.sh test)" >&2; exit 2; }
  done
fi

name=Trelvane-$release_version-windows
stage=$work/$name
rm -rf "$stage" && mkdir -p "$stage" "$out"

for preset in mingw32 mingw64; do
  cmake --preset "$preset" -B "$work/$preset" -DCMAKE_SHARED_LINKER_FLAGS=-s \
    -DTRELVANE_BUILD_TESTS=OFF -DTRELVANE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$work/$preset" -j "$(nproc)" >/dev/null
done
# Every file of the zip but SHA256SUMS, from its one list (release/zip.cmake).
cmake -DSTAGE="$stage" -DX86="$work/mingw32" -DX64="$work/mingw64" -DRELEASE_VERSION="$release_version" \
  -P release/zip.cmake
if [ -n "$sign_cert" ]; then
  for dir in x86 x64; do
    args=(sign -certs "$sign_cert" -key "$sign_key" -h sha256 -n Trelvane -time "$SOURCE_DATE_EPOCH")
    [ -z "${TRELVANE_SIGN_PASS_FILE:-}" ] || args+=(-readpass "$(absolute "$TRELVANE_SIGN_PASS_FILE")")
    [ -z "${TRELVANE_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$TRELVANE_SIGN_TIMESTAMP")
    rm -f "$work/$dir-signed.dll"
    if ! log=$(osslsigncode "${args[@]}" -in "$stage/$dir/Trelvane.dll" -out "$work/$dir-signed.dll" 2>&1); then
      echo "release: signing $dir/Trelvane.dll failed:" >&2; echo "$log" >&2; exit 1
    fi
    mv "$work/$dir-signed.dll" "$stage/$dir/Trelvane.dll"
  done
fi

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

artefacts=("$zip")
# The Python wheels for Windows, each with the zip's DLL of its architecture
# (their entries dated SOURCE_DATE_EPOCH too; the modes of the files they
# are made from, written under a fixed umask).
made=$(umask 022 && "$TRELVANE_PYTHON" packaging/windows_wheels.py "$stage/x86/Trelvane.dll" \
  "$stage/x64/Trelvane.dll" "$out")
mapfile -t -O ${#artefacts[@]} artefacts <<<"$made"
# The Linux wheel, as pip builds it from this tree (setup.py), in a fresh
# build folder.
rm -rf "$work/wheel-linux"
(umask 022 && TRELVANE_BUILD_BASE=$work/wheel-linux/build "$TRELVANE_PYTHON" -m pip wheel --quiet \
  --no-build-isolation --no-index --no-deps --wheel-dir "$work/wheel-linux/dist" "$root" >&2)
made=("$work"/wheel-linux/dist/*.whl)
[ ${#made[@]} -eq 1 ] && [ -f "${made[0]}" ] ||
  { echo "release: pip wheel did not write one wheel: ${made[*]}" >&2; exit 1; }
cp "${made[0]}" "$out/" && artefacts+=("$out/${made[0]##*/}")
# The Debian package of the Linux library.
artefacts+=("$(packaging/deb.sh "$out" "$work/deb")")

# SHA256SUMS over every artefact; signed with the DLLs' key when there is one.
rm -f "$out/SHA256SUMS" "$out/SHA256SUMS.p7s"
(cd "$out" && printf '%s\n' "${artefacts[@]##*/}" | LC_ALL=C sort | xargs -d '\n' sha256sum -- > SHA256SUMS.tmp &&
  mv SHA256SUMS.tmp SHA256SUMS)
if [ -n "$sign_cert" ]; then
  # The signer is the chain's first certificate; the rest go in beside it.
  awk '/-----BEGIN CERTIFICATE-----/ { n++ } n > 1' "$sign_cert" > "$work/sign-chain.pem"
  args=(cms -sign -binary -noattr -md sha256 -outform DER -signer "$sign_cert" -inkey "$sign_key"
        -in "$out/SHA256SUMS" -out "$work/SHA256SUMS.p7s")
  [ ! -s "$work/sign-chain.pem" ] || args+=(-certfile "$work/sign-chain.pem")
  [ -z "${TRELVANE_SIGN_PASS_FILE:-}" ] || args+=(-passin "file:$(absolute "$TRELVANE_SIGN_PASS_FILE")")
  rm -f "$work/SHA256SUMS.p7s"
  if ! log=$(openssl "${args[@]}" 2>&1 </dev/null); then
    echo "release: signing SHA256SUMS failed:" >&2; echo "$log" >&2; exit 1
  fi
  mv "$work/SHA256SUMS.p7s" "$out/SHA256SUMS.p7s"
fi
echo "$zip"
