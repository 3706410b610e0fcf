#!/usr/bin/env bash
# The release tests (release/CMakeLists.txt registers them). Each check
# works on a release made by scripts/release.sh and unpacked by "build".
#
#   check.sh build SOURCE DIR [UMASK]    release into DIR/out, DIR/work; unpack into DIR/zip
#   check.sh same DIR_A DIR_B            the two releases are the same bytes
#   check.sh contents ZIP_DIR SOURCE     the file list, entry times, the sums, each DLL's exports,
#                                        the wheels and the .deb beside it and SHA256SUMS over them
#   check.sh links ZIP_DIR               every relative link in the zip's README names a file in it
#   check.sh consumer ZIP_DIR TOOLCHAIN ARCH WORK [MAIN [CMAKE_ARG...]]
#                                        the README's CMake consumer, built from the zip alone, runs
#   check.sh clang_cl SOURCE ZIP_DIR ARCH WORK KERNEL32
#                                        the same with clang-cl, lld-link and no C runtime
#   check.sh package SOURCE ZIP_DIR WORK VERSION
#                                        the package of VERSION refuses what it cannot serve
#   check.sh signed SOURCE WORK          a signed release verifies and still computes right
#   check.sh guards SOURCE WORK          from a scratch copy at a path with a space and an
#                                        apostrophe (of a git checkout or an unpacked source
#                                        archive): a release of another version, which its
#                                        artefacts and CMake package follow, and the trees and
#                                        times it refuses
#   check.sh wineprefix                  makes the Wine prefix
#
# Any other name is refused (exit 2). A check that finds a fault says so
# in one line, "FAIL: ...", with what it saw after it, and exits 1.
# Under Wine, WINEPREFIX comes from the caller.
set -euo pipefail
here=$(dirname "$0")
checks=(build same contents links consumer clang_cl package signed guards wineprefix)
# The parts of "contents", each called with ZIP_DIR SOURCE.
contents_checks=(files_as_listed sums_inside entry_times named_for_version dll_exports
                 import_libraries python_whole python_version windows_wheels wheel_times
                 debian_package sums_beside linux_wheel_stripped)
# The Python of the tests (release/CMakeLists.txt passes TRELVANE_PYTHON).
python=${TRELVANE_PYTHON:?TRELVANE_PYTHON: the Python to run (release/CMakeLists.txt sets it)}
# No __pycache__ in an unpacked zip that another test compares.
export PYTHONDONTWRITEBYTECODE=1
want=$'10\n10.5\n10.875'

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok   $*"; }

# ---- helpers

version_of() { cmake -P "$1/cmake/version.cmake"; }

# unpack ZIP DIR: the zip's one top folder becomes DIR.
unpack() {
  rm -rf "$2.tmp" "$2" && mkdir -p "$2.tmp" && (cd "$2.tmp" && unzip -q "$1")
  local top=("$2.tmp"/*)
  [ ${#top[@]} -eq 1 ] && [ -d "${top[0]}" ] || fail "$1 does not hold exactly one folder"
  mv "${top[0]}" "$2" && rmdir "$2.tmp"
}

# The version in the artefacts' names, from the zip's: VERSION or VERSION+dirty.
release_version() { local zip=("$1"/../out/Trelvane-*-windows.zip); zip=${zip[0]##*/Trelvane-}; echo "${zip%-windows.zip}"; }

# The zip's files, one a line, sorted, as release/zip.cmake lists them.
listed_files() { cmake -P "$1/release/zip.cmake"; }

# The commit's time (SOURCE_DATE_EPOCH when set), at least 1980's start.
commit_epoch() {
  local epoch=${SOURCE_DATE_EPOCH:-$(git -C "$1" log -1 --format=%ct HEAD 2>/dev/null || echo 315532800)}
  [ "$epoch" -ge 315532800 ] || epoch=315532800
  echo "$epoch"
}

# dated ARCHIVE STAMP: the archive's entries that are not dated STAMP (UTC).
dated_otherwise() { TZ=UTC unzip -Z -T "$1" | grep '^-' | awk -v s="$2" '$7 != s' || true; }

utc_stamp() { TZ=UTC date -d "@$1" +%Y%m%d.%H%M%S; }

# extract README DIR: each code block marked "<!-- file: PATH -->" into DIR/PATH.
extract() { awk -v dir="$2" -f "$here/../tests/code_blocks.awk" "$1"; }

# same_value WHAT GOT WANT
same_value() { [ "$2" = "$3" ] || fail "$1 is '$2', not '$3'"; ok "$1: $2"; }

# scratch SOURCE DEST: DEST becomes a git repository of SOURCE's files as
# they are now (tests/copy_tree.sh), committed once.
scratch() {
  bash "$here/../tests/copy_tree.sh" "$1" "$2"
  git -C "$2" init -q && git -C "$2" add -A &&
    git -C "$2" -c user.name=Trelvane -c user.email=trelvane@localhost commit -q -m scratch
}

# release_in TREE ARG...: TREE's scripts/release.sh; sets out and rc.
release_in() { local tree=$1; shift; if out=$("$tree/scripts/release.sh" "$@" 2>&1); then rc=0; else rc=$?; fi; }

# refused NAME WANT DIR: the last release_in exited 2, said WANT and made nothing in DIR.
refused() {
  [ "$rc" -eq 2 ] && [[ $out == *"$2"* ]] && [ ! -e "$3" ] ||
    fail "not refused (exit $rc, or not saying '$2', or it built): $1"$'\n'"$(tail -5 <<<"$out")"
  ok "refused: $1"
  rm -rf "$3"
}

# artefacts DIST: its files but SHA256SUMS, sorted.
artefacts() { (cd "$1" && ls | grep -vx SHA256SUMS | LC_ALL=C sort); }

# artefacts_named DIST PATTERNS: one artefact for each pattern (one a line), and no other.
artefacts_named() {
  local got pattern name found
  got=$(artefacts "$1")
  [ "$(wc -l <<<"$got")" -eq "$(wc -l <<<"$2")" ] || fail "artefacts, not one for each of:"$'\n'"$2"$'\n'"but:"$'\n'"$got"
  while IFS= read -r pattern; do
    found=0
    while IFS= read -r name; do [[ $name != $pattern ]] || found=1; done <<<"$got"
    [ $found -eq 1 ] || fail "no artefact $pattern in:"$'\n'"$got"
  done <<<"$2"
}

# follows DIST VERSION WORK: the release in DIST carries VERSION inside its
# artefacts too (their names are checked by the caller).
follows() {
  local dist=$1 v=$2 work=$3 top=Trelvane-$2-windows wheel
  rm -rf "$work" && mkdir -p "$work" && unzip -q "$dist/$top.zip" -d "$work"
  printf '#include <stdio.h>\n#include "Trelvane.h"\nint main(void) { puts(TRELVANE_VERSION); return 0; }\n' > "$work/version.c"
  cc -I"$work/$top/include" "$work/version.c" -o "$work/version" || fail "the zip's Trelvane.h does not compile"
  same_value "the zip's TRELVANE_VERSION" "$("$work/version")" "$v"
  same_value "the zip's CMake package version" \
    "$(grep -m1 '^set(PACKAGE_VERSION ' "$work/$top/lib/cmake/Trelvane/TrelvaneConfigVersion.cmake")" \
    "set(PACKAGE_VERSION \"$v\")"
  same_value "the zip's trelvane.__version__" \
    "$(PYTHONPATH=$work/$top/python "$python" -c 'import trelvane; print(trelvane.__version__)')" "$v"
  cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$work/$top/x86/Trelvane.dll" -DMACHINE=4 -DVERSION="$v" \
    -P "$here/../tests/check_pe_exports.cmake" >/dev/null || fail "the x86 DLL's version resource is not $v"
  ok "the x86 DLL's version resource: $v"
  same_value "the .deb's version" "$(dpkg-deb -f "$dist"/*.deb Version)" "$v"
  for wheel in "$dist"/*.whl; do
    same_value "${wheel##*/}: METADATA" "$(unzip -p "$wheel" '*.dist-info/METADATA' | grep -m1 '^Version: ')" "Version: $v"
    same_value "${wheel##*/}: __version__" "$(unzip -p "$wheel" trelvane/_version.py)" "__version__ = \"$v\""
  done
}

# verify_sums P7S CONTENT CA SIGNER LOG: P7S is a signature of CONTENT
# that verifies against CA; its signer's certificate into SIGNER.
verify_sums() {
  openssl cms -verify -binary -inform DER -in "$1" -content "$2" -CAfile "$3" -purpose any \
    -signer "$4" -out /dev/null > "$5" 2>&1
}

# ---- the parts of contents (ZIP_DIR SOURCE)

files_as_listed() {
  local expected got
  expected=$(listed_files "$2")
  got=$(cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  [ "$got" = "$expected" ] || fail "the zip's files differ from the list:$(diff <(echo "$expected") <(echo "$got"))"
  ok "the zip's files: $(wc -l <<<"$got"), as listed"
}

sums_inside() {
  local expected
  expected=$(listed_files "$2")
  (cd "$1" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
  [ "$(wc -l < "$1/SHA256SUMS")" -eq $(($(wc -l <<<"$expected") - 1)) ] ||
    fail "SHA256SUMS does not list every other file"
  ok "SHA256SUMS: every other file, each matching"
}

# Every entry has the time of the commit (DOS times: even seconds, rounded up).
entry_times() {
  local epoch stamp bad zip=("$1"/../out/*.zip)
  epoch=$(commit_epoch "$2")
  stamp=$(utc_stamp $(((epoch + 1) / 2 * 2)))
  bad=$(dated_otherwise "${zip[0]}" "$stamp")
  [ -z "$bad" ] || fail "zip entries whose time is not $stamp, the commit's:"$'\n'"$(TZ=UTC unzip -Z -T "${zip[0]}")"
  echo "every entry dated $stamp (UTC)"
}

named_for_version() {
  local version rv
  version=$(version_of "$2") rv=$(release_version "$1")
  [[ $rv == "$version" || $rv == "$version+dirty" ]] || fail "the zip is named for version $rv, not $version"
  ok "the zip is named for version $rv"
}

dll_exports() {
  local version
  version=$(version_of "$2")
  cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$1/x86/Trelvane.dll" -DMACHINE=4 \
        -DVERSION="$version" -P "$2/tests/check_pe_exports.cmake" || fail "x86/Trelvane.dll's exports"
  cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$1/x64/Trelvane.dll" -DMACHINE=8 \
        -DVERSION="$version" -P "$2/tests/check_pe_exports.cmake" || fail "x64/Trelvane.dll's exports"
}

# Each import library names Trelvane.dll's export for its own machine (x86
# C names carry a leading underscore).
import_libraries() {
  local arch dir triple underscore
  for arch in x86:i686:_ x64:x86_64:; do
    IFS=: read -r dir triple underscore <<<"$arch"
    "$triple-w64-mingw32-nm" "$1/$dir/Trelvane.lib" | grep -qE "^0+ I __imp_${underscore}Trelvane$" ||
      fail "$dir/Trelvane.lib is no $triple import library for Trelvane"
    ok "$dir/Trelvane.lib imports Trelvane for $triple"
  done
}

python_whole() {
  PYTHONPATH=$1/python "$python" "$here/imports_from.py" "$1/python" "$2/python/trelvane" ||
    fail "the zip's Python package is not whole"
}

python_version() {
  local rv
  rv=$(release_version "$1")
  [ "$(PYTHONPATH=$1/python "$python" -c "import trelvane; print(trelvane.__version__)")" = "$rv" ] ||
    fail "the zip's Python module does not say version $rv"
  ok "the zip's Python module says version $rv"
}

# The Windows wheels beside the zip are valid and hold the zip's DLLs.
windows_wheels() {
  local rv arch dir platform out=$1/../out
  rv=$(release_version "$1")
  for arch in x86:win32 x64:win_amd64; do
    IFS=: read -r dir platform <<<"$arch"
    "$python" "$2/packaging/check_wheel.py" "$out/trelvane-$rv-py3-none-$platform.whl" \
      "$platform" "$rv" Trelvane.dll "$1/../wheel-$platform" --same-as "$1/$dir/Trelvane.dll" >/dev/null ||
      fail "the $platform wheel is not valid or does not hold $dir/Trelvane.dll"
    echo "trelvane-$rv-py3-none-$platform.whl: valid, with $dir/Trelvane.dll"
  done
}

# The Linux wheel is there; every wheel's entries dated SOURCE_DATE_EPOCH
# (zipfile's DOS times: even seconds, rounded down).
wheel_times() {
  local rv stamp wheel bad out=$1/../out
  rv=$(release_version "$1")
  local linux=("$out"/trelvane-"$rv"-*-linux_*.whl)
  [ -f "${linux[0]}" ] || fail "no Linux wheel beside the zip"
  stamp=$(utc_stamp $(($(commit_epoch "$2") / 2 * 2)))
  for wheel in "$out"/*.whl; do
    bad=$(dated_otherwise "$wheel" "$stamp")
    [ -z "$bad" ] || fail "${wheel##*/}: entries not dated $stamp (UTC), the commit's:"$'\n'"$bad"
  done
  echo "the wheels' entries dated $stamp (UTC)"
}

debian_package() {
  local rv
  rv=$(release_version "$1")
  local debs=("$1"/../out/trelvane_"$rv"_*.deb)
  [ -f "${debs[0]}" ] && dpkg-deb --info "${debs[0]}" >/dev/null || fail "no Debian package beside the zip"
  echo "${debs[0]##*/}: beside the zip"
}

# SHA256SUMS beside the zip names every artefact, and each matches.
sums_beside() {
  local out=$1/../out
  (cd "$out" && sha256sum -c --strict --quiet SHA256SUMS) || fail "SHA256SUMS beside the zip does not match"
  diff <(cd "$out" && ls | grep -vxE 'SHA256SUMS(\.p7s)?' | LC_ALL=C sort) \
       <(sed -E 's/^[0-9a-f]{64}  //' "$out/SHA256SUMS" | LC_ALL=C sort) ||
    fail "SHA256SUMS beside the zip does not list exactly the artefacts"
  echo "SHA256SUMS: $(wc -l < "$out/SHA256SUMS") artefacts, each matching"
}

# The Linux wheel's ELF files are stripped.
linux_wheel_stripped() {
  local rv f elf=0 unpacked=$1/../wheel-linux
  rv=$(release_version "$1")
  local linux=("$1"/../out/trelvane-"$rv"-*-linux_*.whl)
  rm -rf "$unpacked" && unzip -q "${linux[0]}" -d "$unpacked"
  while IFS= read -r -d '' f; do
    readelf -h "$f" >/dev/null 2>&1 || continue
    elf=$((elf + 1))
    if readelf -S -W "$f" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
      fail "${linux[0]##*/}: ${f##*/wheel-linux/} is not stripped"
    fi
  done < <(find "$unpacked" -type f -print0)
  [ $elf -gt 0 ] || fail "${linux[0]##*/} holds no ELF file"
  echo "${linux[0]##*/}: $elf ELF file(s), stripped"
}

# ---- the checks

build() { # SOURCE DIR [UMASK]: the tree as it is, committed or not
  local zip
  [ -z "${3:-}" ] || umask "$3"
  rm -rf "$2"
  zip=$("$1/scripts/release.sh" --out "$2/out" --build "$2/work" --allow-dirty)
  unpack "$zip" "$2/zip"
  sha256sum "$zip"
}

same() { # DIR_A DIR_B: every artefact, and every file in the zip
  local differ="" made f
  diff -u <(ls "$1/out") <(ls "$2/out") || fail "the releases wrote different artefacts"
  for made in "$1"/out/*; do
    sha256sum "$made" "$2/out/${made##*/}"
    cmp -s "$made" "$2/out/${made##*/}" || differ+=$'\n'"differs: ${made##*/}"
  done
  (cd "$1/zip" && find . -type f | LC_ALL=C sort) > "$1/files"
  (cd "$2/zip" && find . -type f | LC_ALL=C sort) > "$2/files"
  diff -u "$1/files" "$2/files" || fail "the releases hold different files"
  while read -r f; do
    cmp -s "$1/zip/$f" "$2/zip/$f" || differ+=$'\n'"differs: $f"
  done < "$1/files"
  [ -z "$differ" ] || fail "two releases of the same commit differ:$differ"
  echo "same bytes: $(ls "$1/out" | wc -l) artefacts, and the zip's $(wc -l < "$1/files") files"
}

contents() { # ZIP_DIR SOURCE
  local check
  for check in "${contents_checks[@]}"; do
    "$check" "$1" "$2"
  done
}

links() { # ZIP_DIR: [text](target), ![alt](target) and src="target"
  local missing="" target
  while read -r target; do
    target=${target%%#*}
    case $target in ''|http://*|https://*|mailto:*) continue ;; esac
    if [ -e "$1/$target" ]; then ok "$target"; else missing+=$'\n'"missing: $target"; fi
  done < <(grep -oE '\]\([^) ]+|src="[^"]+' "$1/README.md" | sed -E 's/^(\]\(|src=")//')
  [ -z "$missing" ] || fail "the zip's README links to files that are not in the zip:$missing"
}

consumer() { # ZIP_DIR TOOLCHAIN ARCH WORK [MAIN [CMAKE_ARG...]]: only the zip and a toolchain
  local zip=$1 toolchain=$2 arch=$3 work=$4 main=${5:-} out
  shift $(($# < 5 ? $# : 5))
  rm -rf "$work" && mkdir -p "$work"
  extract "$zip/README.md" "$work"
  [ -f "$work/consumer/CMakeLists.txt" ] && [ -f "$work/consumer/main.c" ] ||
    fail "the zip's README has no consumer/CMakeLists.txt and consumer/main.c"
  [ -z "$main" ] || cp "$main" "$work/consumer/main.c"
  cmake -S "$work/consumer" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$zip" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release "$@" > "$work/log" 2>&1 &&
    cmake --build "$work/build" >> "$work/log" 2>&1 || fail "consumer ($arch) did not build:"$'\n'"$(cat "$work/log")"
  grep -qrF "$zip/$arch/Trelvane.lib" "$work/build/CMakeFiles/consumer.dir" ||
    fail "consumer.exe was not linked with the zip's $arch/Trelvane.lib"
  cmp "$work/build/Trelvane.dll" "$zip/$arch/Trelvane.dll" ||
    fail "the copied Trelvane.dll is not the zip's $arch DLL"
  out=$(cd "$work/build" && WINEDEBUG=-all wine ./consumer.exe | tr -d '\r')
  [ "$out" = "$want" ] || fail "consumer ($arch) printed:"$'\n'"$out"
  echo "consumer ($arch, $(basename "$toolchain")): $(echo $out)"
}

# The README's CMakeLists.txt with a main.c that needs no C runtime, built
# by clang-cl and lld-link; KERNEL32 (tests/windows/clang_cl.cmake makes it)
# stands in for the Windows SDK's kernel32.lib.
clang_cl() { # SOURCE ZIP_DIR ARCH WORK KERNEL32
  local src=$1 zip=$2 arch=$3 work=$4 kernel32=$5
  consumer "$zip" "$src/tests/windows/toolchain-clang-cl.cmake" "$arch" "$work" \
    "$src/release/clang-cl/main.c" -DTRELVANE_MSVC_ARCH="$arch" -DTRELVANE_MSVC_KERNEL32="$kernel32" \
    -DCMAKE_C_STANDARD_INCLUDE_DIRECTORIES="$src/tests/windows"
}

package() { # SOURCE ZIP_DIR WORK VERSION: a probe project per case, each refused or accepted
  local src=$1 zip=$2 work=$3 version=$4 major minor
  [[ $version =~ ^([0-9]+)\.([0-9]+)\.[0-9]+$ ]] || fail "package: VERSION '$version' is not MAJOR.MINOR.PATCH"
  major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
  rm -rf "$work" && mkdir -p "$work"
  cp -r "$zip" "$work/x86-only" && rm -r "$work/x86-only/x64"
  local m32=$src/cmake/toolchain-i686-w64-mingw32.cmake m64=$src/cmake/toolchain-x86_64-w64-mingw32.cmake
  # name | toolchain | prefix | find_package version | languages | pointer size | expected output
  local cases=(
    "x86|$m32|$zip|$major|C||type=SHARED_LIBRARY imported=TRUE location=$zip/x86/Trelvane.dll implib=$zip/x86/Trelvane.lib include=$zip/include"
    "x64 range|$m64|$zip|$major.0...<$((major + 1))|C||location=$zip/x64/Trelvane.dll implib=$zip/x64/Trelvane.lib"
    "x64 not in the zip|$m64|$work/x86-only|$major|C||has no x64/Trelvane.dll: this architecture is not in the zip"
    "x86 from the x86-only zip|$m32|$work/x86-only|$major|C||location=$work/x86-only/x86/Trelvane.dll"
    "next major version|$m64|$zip|$((major + 1))|C||version: $version"
    "newer minor|$m64|$zip|$major.$((minor + 1))|C||version: $version"
    "16-bit pointers|$m64|$zip|$major|C|2|version: $version (32bit and 64bit)"
    "no language|$m64|$zip|$major|NONE||pointer size of the project is unknown"
    "Linux|||$major|C||holds Windows DLLs, and the project targets Linux"
  )
  local i=0 entry name toolchain prefix asked languages size expected out
  for entry in "${cases[@]}"; do
    IFS='|' read -r name toolchain prefix asked languages size expected <<<"$entry"
    i=$((i + 1))
    out=$(cmake -S "$src/release/probe" -B "$work/$i" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
      -DCMAKE_PREFIX_PATH="${prefix:-$zip}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DPROBE_VERSION="$asked" -DPROBE_LANGUAGES="$languages" -DPROBE_POINTER_SIZE="$size" 2>&1 |
      tr -s ' \n' ' ') || true
    [[ $out == *"$expected"* ]] || fail "the package accepted or refused the wrong consumer: $name: wanted '$expected' in:"$'\n'"$out"
    ok "$name"
  done
}

signed() { # SOURCE WORK: a throwaway CA and code-signing certificate, made here
  local src=$1 work=$2 pass=Trelvane-test-password-$RANDOM$RANDOM
  rm -rf "$work" && mkdir -p "$work/keys"
  local k=$work/keys
  umask 077
  printf '%s\n' "$pass" > "$k/pass"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$k/ca.key" -out "$k/ca.pem" -days 2 \
    -subj "/CN=Trelvane throwaway test CA" 2>/dev/null
  openssl req -newkey rsa:2048 -keyout "$k/sign.key" -passout "file:$k/pass" -out "$k/sign.csr" \
    -subj "/CN=Trelvane throwaway test signer" 2>/dev/null
  printf 'extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n' > "$k/ext"
  openssl x509 -req -in "$k/sign.csr" -CA "$k/ca.pem" -CAkey "$k/ca.key" -CAcreateserial \
    -days 2 -extfile "$k/ext" -out "$k/sign.pem" 2>/dev/null
  cat "$k/sign.pem" "$k/ca.pem" > "$k/chain.pem"
  umask 022

  local run zip
  for run in 1 2; do
    mkdir -p "$work/$run"
    TRELVANE_SIGN_CERT=$k/chain.pem TRELVANE_SIGN_KEY=$k/sign.key TRELVANE_SIGN_PASS_FILE=$k/pass \
      "$src/scripts/release.sh" --out "$work/$run/out" --build "$work/$run/work" --allow-dirty > "$work/$run/log" 2>&1 ||
      fail "the signed release failed:"$'\n'"$(cat "$work/$run/log")"
  done
  zip=("$work"/1/out/*.zip)
  unpack "${zip[0]}" "$work/zip"

  # Neither the key nor its password in the logs or the zip.
  local secrets=$work/secrets
  { echo "$pass"; grep -v -- '-----' "$k/sign.key"; } > "$secrets"
  if grep -rqF -f "$secrets" "$work"/*/log "$work"/*/out "$work/zip"; then fail "key material in a log, an artefact or the zip"; fi
  if unzip -p "${zip[0]}" | grep -aqF -f "$secrets"; then fail "key material in the zip"; fi

  local arch byte
  for arch in x86 x64; do
    osslsigncode verify -CAfile "$k/ca.pem" -in "$work/zip/$arch/Trelvane.dll" > "$work/verify-$arch" 2>&1 ||
      fail "$arch/Trelvane.dll does not verify:"$'\n'"$(cat "$work/verify-$arch")"
    echo "$arch/Trelvane.dll: signature verified"
    # One byte flipped inside the code.
    cp "$work/zip/$arch/Trelvane.dll" "$work/flipped-$arch.dll"
    byte=$(od -An -tu1 -j 1040 -N1 "$work/flipped-$arch.dll" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 1)))" |
      dd of="$work/flipped-$arch.dll" bs=1 seek=1040 conv=notrunc 2>/dev/null
    if osslsigncode verify -CAfile "$k/ca.pem" -in "$work/flipped-$arch.dll" > "$work/flipped-$arch" 2>&1; then
      fail "$arch/Trelvane.dll with a byte flipped still verifies"
    fi
    echo "$arch/Trelvane.dll with a byte flipped: verification fails"
  done
  (cd "$work/zip" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the signed DLLs"
  local a=("$work"/1/out/*.zip) b=("$work"/2/out/*.zip)
  cmp "${a[0]}" "${b[0]}" || fail "two signed releases differ"
  echo "two signed releases: the same bytes (no time-stamp server)"

  # SHA256SUMS over the artefacts, signed by the DLLs' signer, verifies
  # against the CA; with one sum changed it does not.
  local out=$work/1/out
  [ -f "$out/SHA256SUMS.p7s" ] || fail "a signed release wrote no SHA256SUMS.p7s"
  verify_sums "$out/SHA256SUMS.p7s" "$out/SHA256SUMS" "$k/ca.pem" "$work/sums-signer.pem" "$work/verify-sums" ||
    fail "SHA256SUMS.p7s does not verify:"$'\n'"$(cat "$work/verify-sums")"
  [ "$(openssl x509 -in "$work/sums-signer.pem" -noout -fingerprint -sha256)" = \
    "$(openssl x509 -in "$k/sign.pem" -noout -fingerprint -sha256)" ] || fail "SHA256SUMS is not signed by the DLLs' signer"
  (cd "$out" && sha256sum -c --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not match the signed artefacts"
  echo "SHA256SUMS.p7s: verified, by the DLLs' signer"
  awk 'NR == 1 { $1 = sprintf("%064d", 0) } 1' OFS='  ' "$out/SHA256SUMS" > "$work/SHA256SUMS.changed"
  if verify_sums "$out/SHA256SUMS.p7s" "$work/SHA256SUMS.changed" "$k/ca.pem" "$work/sums-signer.pem" "$work/verify-sums"; then
    fail "SHA256SUMS with one sum changed still verifies"
  fi
  echo "SHA256SUMS with one sum changed: verification fails"
  cmp "$out/SHA256SUMS.p7s" "$work/2/out/SHA256SUMS.p7s" || fail "two signed releases sign SHA256SUMS differently"

  # The signed DLLs still compute the conformance vectors.
  for arch in x86:i686 x64:x86_64; do
    "${arch#*:}-w64-mingw32-g++" -std=c++17 -O2 -static -I"$src/tests/support" "$src/tests/vector_runner.cpp" \
      -o "$work/runner-${arch%%:*}.exe"
    (cd "$work/zip/${arch%%:*}" && WINEDEBUG=-all wine "$work/runner-${arch%%:*}.exe" \
      "$src/tests/vectors/conformance.txt" Trelvane.dll) || fail "signed ${arch%%:*}/Trelvane.dll fails the vectors"
  done
}

guards() { # SOURCE WORK
  local src=$1 work=$2 tree out rc
  rm -rf "$work" && mkdir -p "$work"
  tree="$work/it's a tree/Trelvane"
  scratch "$src" "$tree"
  # The version changed where it is written, and project() spread over
  # lines: every artefact is named for the new version and carries it.
  local version=7.8.9
  sed -i -E 's/^(#define TRELVANE_VERSION_MAJOR) [0-9]+$/\1 7/; s/^(#define TRELVANE_VERSION_MINOR) [0-9]+$/\1 8/
             s/^(#define TRELVANE_VERSION_PATCH) [0-9]+$/\1 9/' "$tree/include/Trelvane.h"
  sed -i -E 's/^project\(Trelvane (.+)$/project(Trelvane\n        \1/' "$tree/CMakeLists.txt"
  git -C "$tree" -c user.name=Trelvane -c user.email=trelvane@localhost commit -q -am "version $version"

  # SOURCE_DATE_EPOCH that is not whole seconds a zip can hold.
  local value
  for value in yesterday 1.5 -1 1700000000x 0x10 1e9 4354819199 99999999999999999999; do
    SOURCE_DATE_EPOCH=$value release_in "$tree" --out "$work/refused" --build "$work/refused"
    refused "SOURCE_DATE_EPOCH=$value" "release: SOURCE_DATE_EPOCH must be whole seconds" "$work/refused"
  done

  # Trees that are not the commit: each change is made, refused, undone.
  # name | change (run in the tree) | named in the message
  local cases=(
    "a file changed|echo changed >> CHANGELOG.md|CHANGELOG.md"
    "a change staged|echo staged >> LICENSE && git add LICENSE|LICENSE"
    "a file deleted|rm src/Trelvane.def|src/Trelvane.def"
    "a file added|echo new > src/new.c|src/new.c"
  )
  local entry name change named
  for entry in "${cases[@]}"; do
    IFS='|' read -r name change named <<<"$entry"
    (cd "$tree" && eval "$change")
    release_in "$tree" --out "$work/refused" --build "$work/refused"
    refused "$name" "$named" "$work/refused"
    git -C "$tree" reset -q --hard && git -C "$tree" clean -qfd
  done
  # A copy outside git, inside the scratch repository's ignored build folder.
  mkdir -p "$tree/build/export" && (cd "$tree" && git archive HEAD) | tar -xf - -C "$tree/build/export"
  release_in "$tree/build/export" --out "$work/refused" --build "$work/refused"
  refused "a tree outside git" "not the top of a git work tree" "$work/refused"

  # The committed tree releases under its version, at this path, and stays
  # committed.
  release_in "$tree"
  [ $rc -eq 0 ] || fail "the release from '$tree' failed:"$'\n'"$(tail -20 <<<"$out")"
  local want="trelvane-$version-*-linux_*.whl
trelvane-$version-py3-none-win32.whl
trelvane-$version-py3-none-win_amd64.whl
trelvane_${version}_*.deb
Trelvane-$version-windows.zip"
  artefacts_named "$tree/dist" "$want"
  (cd "$tree/dist" && sha256sum -c --strict --quiet SHA256SUMS) || fail "SHA256SUMS of the release from '$tree'"
  [ -z "$(git -C "$tree" status --porcelain)" ] || fail "the release left changes in the tree"
  echo "released from $tree: $(artefacts "$tree/dist" | tr '\n' ' ')"
  follows "$tree/dist" "$version" "$work/follows"
  # Its CMake package takes and refuses versions by the new number.
  package "$tree" "$work/follows/Trelvane-$version-windows" "$work/package" "$version"

  # With --allow-dirty a changed tree releases as VERSION+dirty.
  echo changed >> "$tree/CHANGELOG.md"
  rm -rf "$tree/dist"
  release_in "$tree" --allow-dirty
  [ $rc -eq 0 ] || fail "the release --allow-dirty failed:"$'\n'"$(tail -20 <<<"$out")"
  artefacts_named "$tree/dist" "${want//$version/$version+dirty}"
  same_value "the .deb's version" "$(dpkg-deb -f "$tree"/dist/*.deb Version)" "$version+dirty"
  same_value "the zip's Python module version" \
    "$(unzip -p "$tree/dist/Trelvane-$version+dirty-windows.zip" "Trelvane-$version+dirty-windows/python/trelvane/_version.py")" \
    "__version__ = \"$version+dirty\""
  echo "released with --allow-dirty: $(artefacts "$tree/dist" | tr '\n' ' ')"
}

wineprefix() { wineboot -i; }

# ---- dispatch: only a check by its name

name=${1:-}
for check in "${checks[@]}"; do
  if [ "$check" = "$name" ]; then
    shift
    "$check" "$@"
    exit
  fi
done
echo "check.sh: no check named '$name'; the checks are: ${checks[*]}" >&2
exit 2
