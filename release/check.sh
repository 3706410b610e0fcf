#!/usr/bin/env bash
# The release tests (release/CMakeLists.txt registers them). Each command
# works on a release made by scripts/release.sh and unpacked by "build".
#
#   check.sh build SOURCE DIR [UMASK]    release into DIR/out, DIR/work; unpack into DIR/zip
#   check.sh same DIR_A DIR_B            the two releases are the same bytes
#   check.sh contents ZIP_DIR SOURCE     the file list, entry times, the sums, each DLL's exports
#   check.sh links ZIP_DIR               every relative link in the zip's README names a file in it
#   check.sh consumer ZIP_DIR TOOLCHAIN ARCH WORK [MAIN [CMAKE_ARG...]]
#                                        the README's CMake consumer, built from the zip alone, runs
#   check.sh clang_cl SOURCE ZIP_DIR ARCH WORK
#                                        the same with clang-cl, lld-link and no C runtime
#   check.sh package SOURCE ZIP_DIR WORK  the package refuses what it cannot serve
#   check.sh signed SOURCE WORK          a signed release verifies and still computes right
#   check.sh wineprefix                  makes the Wine prefix
#
# Under Wine, WINEPREFIX comes from the caller.
set -euo pipefail
want=$'10\n10.5\n10.875'
version_of() { sed -nE 's/^project\(Trelvane VERSION ([0-9.]+).*/\1/p' "$1/CMakeLists.txt"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# unpack ZIP DIR: the zip's one top folder becomes DIR.
unpack() {
  rm -rf "$2.tmp" "$2" && mkdir -p "$2.tmp" && (cd "$2.tmp" && unzip -q "$1")
  local top=("$2.tmp"/*)
  [ ${#top[@]} -eq 1 ] && [ -d "${top[0]}" ] || fail "$1 does not hold exactly one folder"
  mv "${top[0]}" "$2" && rmdir "$2.tmp"
}

build() { # SOURCE DIR [UMASK]
  local zip
  [ -z "${3:-}" ] || umask "$3"
  rm -rf "$2"
  zip=$("$1/scripts/release.sh" --out "$2/out" --build "$2/work")
  unpack "$zip" "$2/zip"
  sha256sum "$zip"
}

same() { # DIR_A DIR_B
  local a=("$1"/out/*.zip) b=("$2"/out/*.zip) differ=0 made
  sha256sum "${a[0]}" "${b[0]}"
  for made in "$1"/out/*.whl; do
    sha256sum "$made" "$2/out/${made##*/}"
    cmp -s "$made" "$2/out/${made##*/}" || { echo "differs: ${made##*/}"; differ=1; }
  done
  (cd "$1/zip" && find . -type f | LC_ALL=C sort) > "$1/files"
  (cd "$2/zip" && find . -type f | LC_ALL=C sort) > "$2/files"
  diff -u "$1/files" "$2/files" || fail "the releases hold different files"
  while read -r f; do
    cmp -s "$1/zip/$f" "$2/zip/$f" || { echo "differs: $f"; differ=1; }
  done < "$1/files"
  cmp -s "${a[0]}" "${b[0]}" || { echo "differs: the zip itself"; differ=1; }
  [ $differ -eq 0 ] || fail "two releases of the same commit differ"
  echo "same bytes: the zip, its $(wc -l < "$1/files") files and the wheels"
}

contents() { # ZIP_DIR SOURCE
  local expected got
  expected=$(printf '%s\n' CHANGELOG.md LICENSE README.md SHA256SUMS Trelvane.def include/Trelvane.h \
    lib/cmake/Trelvane/TrelvaneConfig.cmake lib/cmake/Trelvane/TrelvaneConfigVersion.cmake \
    python/trelvane/__init__.py python/trelvane/_version.py python/trelvane/py.typed \
    x64/Trelvane.dll x64/Trelvane.lib x86/Trelvane.dll x86/Trelvane.lib)
  got=$(cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  [ "$got" = "$expected" ] || fail "the zip's files differ from the list:$(diff <(echo "$expected") <(echo "$got"))"
  (cd "$1" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
  [ "$(wc -l < "$1/SHA256SUMS")" -eq $(($(wc -l <<<"$expected") - 1)) ] ||
    fail "SHA256SUMS does not list every other file"
  # Every entry has the time of the commit (DOS times: even seconds, rounded up).
  local epoch stamp zip=("$1"/../out/*.zip)
  epoch=${SOURCE_DATE_EPOCH:-$(git -C "$2" log -1 --format=%ct HEAD 2>/dev/null || echo 315532800)}
  [ "$epoch" -ge 315532800 ] || epoch=315532800
  stamp=$(TZ=UTC date -d "@$(((epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
  [ -z "$(TZ=UTC unzip -Z -T "${zip[0]}" | grep '^-' | awk -v s="$stamp" '$7 != s')" ] ||
    fail "zip entries whose time is not $stamp, the commit's:"$'\n'"$(TZ=UTC unzip -Z -T "${zip[0]}")"
  echo "every entry dated $stamp (UTC)"
  local version
  version=$(version_of "$2")
  cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$1/x86/Trelvane.dll" -DMACHINE=4 \
        -DVERSION="$version" -P "$2/tests/check_pe_exports.cmake"
  cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$1/x64/Trelvane.dll" -DMACHINE=8 \
        -DVERSION="$version" -P "$2/tests/check_pe_exports.cmake"
  # Each import library names Trelvane.dll's export for its own machine
  # (x86 C names carry a leading underscore).
  for arch in x86:i686:_ x64:x86_64:; do
    IFS=: read -r dir triple underscore <<<"$arch"
    "$triple-w64-mingw32-nm" "$1/$dir/Trelvane.lib" | grep -qE "^0+ I __imp_${underscore}Trelvane$" ||
      fail "$dir/Trelvane.lib is no $triple import library for Trelvane"
  done
  # The Windows wheels beside the zip are valid and hold the zip's DLLs.
  [ "$(PYTHONPATH=$1/python /usr/bin/python3 -c "import trelvane; print(trelvane.__version__)")" = "$version" ] ||
    fail "the zip's Python module does not say version $version"
  for arch in x86:win32 x64:win_amd64; do
    IFS=: read -r dir platform <<<"$arch"
    /usr/bin/python3 "$2/packaging/check_wheel.py" "$1/../out/trelvane-$version-py3-none-$platform.whl" \
      "$platform" "$version" Trelvane.dll "$1/../wheel-$platform" --same-as "$1/$dir/Trelvane.dll" >/dev/null ||
      fail "the $platform wheel is not valid or does not hold $dir/Trelvane.dll"
    echo "trelvane-$version-py3-none-$platform.whl: valid, with $dir/Trelvane.dll"
  done
  local debs=("$1"/../out/trelvane_"$version"_*.deb)
  [ -f "${debs[0]}" ] && dpkg-deb --info "${debs[0]}" >/dev/null || fail "no Debian package beside the zip"
  echo "${debs[0]##*/}: beside the zip"
}

links() { # ZIP_DIR: [text](target), ![alt](target) and src="target"
  local bad=0 target
  while read -r target; do
    target=${target%%#*}
    case $target in ''|http://*|https://*|mailto:*) continue ;; esac
    if [ -e "$1/$target" ]; then echo "ok   $target"; else echo "missing: $target"; bad=1; fi
  done < <(grep -oE '\]\([^) ]+|src="[^"]+' "$1/README.md" | sed -E 's/^(\]\(|src=")//')
  [ $bad -eq 0 ] || fail "the zip's README links to files that are not in the zip"
}

# extract README DIR: each code block marked "<!-- file: PATH -->" into DIR/PATH.
extract() { awk -v dir="$2" -f "$(dirname "$0")/../tests/code_blocks.awk" "$1"; }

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
    cmake --build "$work/build" >> "$work/log" 2>&1 || { cat "$work/log"; fail "consumer ($arch) did not build"; }
  grep -qrF "$zip/$arch/Trelvane.lib" "$work/build/CMakeFiles/consumer.dir" ||
    fail "consumer.exe was not linked with the zip's $arch/Trelvane.lib"
  cmp "$work/build/Trelvane.dll" "$zip/$arch/Trelvane.dll" ||
    fail "the copied Trelvane.dll is not the zip's $arch DLL"
  out=$(cd "$work/build" && WINEDEBUG=-all wine ./consumer.exe | tr -d '\r')
  [ "$out" = "$want" ] || fail "consumer ($arch) printed:"$'\n'"$out"
  echo "consumer ($arch, $(basename "$toolchain")): $(echo $out)"
}

# The README's CMakeLists.txt with a main.c that needs no C runtime, built
# by clang-cl and lld-link; kernel32.lib stands in for the Windows SDK's.
clang_cl() { # SOURCE ZIP_DIR ARCH WORK
  local src=$1 zip=$2 arch=$3 work=$4 def=$4-kernel32.def flags=(-m i386 -k)
  if [ "$arch" = x64 ]; then
    flags=(-m i386:x86-64)
    sed -E 's/@[0-9]+//' "$src/tests/windows/kernel32.def" > "$def"
  else
    cp "$src/tests/windows/kernel32.def" "$def"
  fi
  llvm-dlltool-14 "${flags[@]}" -d "$def" -l "$work-kernel32.lib"
  consumer "$zip" "$src/tests/windows/toolchain-clang-cl.cmake" "$arch" "$work" \
    "$src/release/clang-cl/main.c" -DTRELVANE_MSVC_ARCH="$arch" -DTRELVANE_MSVC_KERNEL32="$work-kernel32.lib" \
    -DCMAKE_C_STANDARD_INCLUDE_DIRECTORIES="$src/tests/windows"
}

package() { # SOURCE ZIP_DIR WORK: a probe project per case, each refused or accepted
  local src=$1 zip=$2 work=$3 bad=0
  rm -rf "$work" && mkdir -p "$work"
  cp -r "$zip" "$work/x86-only" && rm -r "$work/x86-only/x64"
  local m32=$src/cmake/toolchain-i686-w64-mingw32.cmake m64=$src/cmake/toolchain-x86_64-w64-mingw32.cmake
  # name | toolchain | prefix | find_package version | languages | pointer size | expected output
  local cases=(
    "x86|$m32|$zip|1|C||type=SHARED_LIBRARY imported=TRUE location=$zip/x86/Trelvane.dll implib=$zip/x86/Trelvane.lib include=$zip/include"
    "x64 range|$m64|$zip|1.0...<2|C||location=$zip/x64/Trelvane.dll implib=$zip/x64/Trelvane.lib"
    "x64 not in the zip|$m64|$work/x86-only|1|C||has no x64/Trelvane.dll: this architecture is not in the zip"
    "x86 from the x86-only zip|$m32|$work/x86-only|1|C||location=$work/x86-only/x86/Trelvane.dll"
    "major version 2|$m64|$zip|2|C||version: 1.0.0"
    "newer minor|$m64|$zip|1.1|C||version: 1.0.0"
    "16-bit pointers|$m64|$zip|1|C|2|version: 1.0.0 (32bit and 64bit)"
    "no language|$m64|$zip|1|NONE||pointer size of the project is unknown"
    "Linux|||1|C||holds Windows DLLs, and the project targets Linux"
  )
  local i=0 entry name toolchain prefix version languages size expected out
  for entry in "${cases[@]}"; do
    IFS='|' read -r name toolchain prefix version languages size expected <<<"$entry"
    i=$((i + 1))
    out=$(cmake -S "$src/release/probe" -B "$work/$i" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
      -DCMAKE_PREFIX_PATH="${prefix:-$zip}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DPROBE_VERSION="$version" -DPROBE_LANGUAGES="$languages" -DPROBE_POINTER_SIZE="$size" 2>&1 |
      tr -s ' \n' ' ') || true
    if [[ $out == *"$expected"* ]]; then
      echo "ok   $name"
    else
      echo "FAIL $name: wanted '$expected' in:"; echo "$out"; bad=1
    fi
  done
  [ $bad -eq 0 ] || fail "the package accepted or refused the wrong consumers"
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
      "$src/scripts/release.sh" --out "$work/$run/out" --build "$work/$run/work" > "$work/$run/log" 2>&1 ||
      { cat "$work/$run/log"; fail "the signed release failed"; }
  done
  zip=("$work"/1/out/*.zip)
  unpack "${zip[0]}" "$work/zip"

  # Neither the key nor its password in the logs or the zip.
  local secrets=$work/secrets
  { echo "$pass"; grep -v -- '-----' "$k/sign.key"; } > "$secrets"
  if grep -rqF -f "$secrets" "$work"/*/log "$work/zip"; then fail "key material in a log or in the zip"; fi
  if unzip -p "${zip[0]}" | grep -aqF -f "$secrets"; then fail "key material in the zip"; fi

  local arch
  for arch in x86 x64; do
    osslsigncode verify -CAfile "$k/ca.pem" -in "$work/zip/$arch/Trelvane.dll" > "$work/verify-$arch" 2>&1 ||
      { cat "$work/verify-$arch"; fail "$arch/Trelvane.dll does not verify"; }
    echo "$arch/Trelvane.dll: signature verified"
    # One byte flipped inside the code.
    cp "$work/zip/$arch/Trelvane.dll" "$work/flipped-$arch.dll"
    local byte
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

  # The signed DLLs still compute the conformance vectors.
  for arch in x86:i686 x64:x86_64; do
    "${arch#*:}-w64-mingw32-g++" -std=c++17 -O2 -static -I"$src/tests/support" "$src/tests/vector_runner.cpp" \
      -o "$work/runner-${arch%%:*}.exe"
    (cd "$work/zip/${arch%%:*}" && WINEDEBUG=-all wine "$work/runner-${arch%%:*}.exe" \
      "$src/tests/vectors/conformance.txt" Trelvane.dll) || fail "signed ${arch%%:*}/Trelvane.dll fails the vectors"
  done
}

wineprefix() { wineboot -i; }

"$@"
