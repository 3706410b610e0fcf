#!/usr/bin/env bash
# Builds the Windows release: dist/Trelvane-VERSION-windows.zip with the x86
# and x64 DLLs, the header, the module-definition file, the Python module,
# README, CHANGELOG, LICENSE and SHA-256 sums of every file in it.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -nE 's/^project\(Trelvane VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
name=Trelvane-$version-windows
stage=build/release/$name
rm -rf "$stage" && mkdir -p "$stage/x86" "$stage/x64" "$stage/include" dist
for arch in mingw32:x86 mingw64:x64; do
  preset=${arch%%:*} dir=${arch##*:}
  cmake --preset "$preset" -B "build/release/$preset" \
    -DTRELVANE_BUILD_TESTS=OFF -DTRELVANE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "build/release/$preset" -j "$(nproc)" --target Trelvane >/dev/null
  cp "build/release/$preset/Trelvane.dll" "$stage/$dir/"
  "$(sed -nE 's/^CMAKE_STRIP:FILEPATH=(.*)/\1/p' "build/release/$preset/CMakeCache.txt")" \
    --strip-unneeded "$stage/$dir/Trelvane.dll"
done
cp include/Trelvane.h "$stage/include/"
cp src/Trelvane.def README.md LICENSE CHANGELOG.md "$stage/"
mkdir -p "$stage/python" && cp python/trelvane.py "$stage/python/"
(cd "$stage" && find . -type f ! -name SHA256SUMS | sort | sed 's|^\./||' | xargs sha256sum > SHA256SUMS)
rm -f "dist/$name.zip"
(cd build/release && zip -qrX "../../dist/$name.zip" "$name")
echo "dist/$name.zip"
