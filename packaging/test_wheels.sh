#!/usr/bin/env bash
# The wheels, each checked by check_wheel.py (tags, METADATA, RECORD, what
# pip --platform --target installs):
#   linux    pip wheel of the repository (with the native engine: cp311-abi3
#            on CPython 3.11 and later, _engine.abi3.so; cpXY-cpXY before),
#            twice, in two folders, under SOURCE_DATE_EPOCH: the same bytes;
#            the library pip installed from it passes the conformance vectors,
#            and the installed package runs on its native engine;
#   windows  the x86 and x64 DLLs built with the MinGW presets, made into
#            wheels by windows_wheels.py; each wheel holds its DLL unchanged.
#
#   test_wheels.sh linux|windows SOURCE_DIR WORK_DIR VERSION [VECTOR_RUNNER VECTORS]
set -euo pipefail
mode=$1 src=$2 work=$3 version=$4
python=$(cmake -P "$src/cmake/python.cmake") # TRELVANE_PYTHON, else its default (with pip, setuptools, wheel)
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)
case $mode in
linux)
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
  for copy in 1 2; do
    TRELVANE_BUILD_BASE=$work/build$copy "$python" -m pip wheel --quiet --no-build-isolation --no-index --no-deps \
      --wheel-dir "$work/dist$copy" "$src"
  done
  read -r tag platform engine < <("$python" -c "import sys, sysconfig; t = f'cp{sys.version_info[0]}{sys.version_info[1]}'
abi3 = sys.version_info >= (3, 11) and not hasattr(sys, 'gettotalrefcount')
print('cp311-abi3' if abi3 else f'{t}-{t}', sysconfig.get_platform().replace('-', '_').replace('.', '_'),
      '_engine' + ('.abi3.so' if abi3 else sysconfig.get_config_var('EXT_SUFFIX')))")
  wheel=trelvane-$version-$tag-$platform.whl
  cmp "$work/dist1/$wheel" "$work/dist2/$wheel" ||
    { echo "FAIL: two builds in two folders gave two different $wheel"; exit 1; }
  library=$("$python" "$src/packaging/check_wheel.py" "$work/dist1/$wheel" \
            "$platform" "$version" libTrelvane.so "$work/target" --tag "$tag" --engine "$engine" | tee /dev/stderr | tail -1)
  "$5" "$6" "$library"
  (cd "$work" && env -u TRELVANE_LIBRARY PYTHONPATH="$work/target" "$python" -c \
    'import trelvane; assert trelvane.engine == "native", trelvane.engine') ||
    { echo "FAIL: the installed wheel does not run on its native engine"; exit 1; }
  ;;
windows)
  for preset in mingw32 mingw64; do
    cmake --preset "$preset" -S "$src" -B "$work/$preset" -DTRELVANE_BUILD_TESTS=OFF -DTRELVANE_BUILD_EXAMPLES=OFF >/dev/null ||
      { echo "FAIL: cannot configure $preset; run scripts/deps.sh test"; exit 1; }
    cmake --build "$work/$preset" --target Trelvane >/dev/null
  done
  "$python" "$src/packaging/windows_wheels.py" "$work/mingw32/Trelvane.dll" "$work/mingw64/Trelvane.dll" "$work/dist"
  fail=0
  for arch in mingw32:win32 mingw64:win_amd64; do
    preset=${arch%%:*} platform=${arch##*:}
    "$python" "$src/packaging/check_wheel.py" "$work/dist/trelvane-$version-py3-none-$platform.whl" \
      "$platform" "$version" Trelvane.dll "$work/target-$platform" --same-as "$work/$preset/Trelvane.dll" || fail=1
  done
  exit $fail
  ;;
*) echo "usage: $0 linux|windows SOURCE_DIR WORK_DIR VERSION [VECTOR_RUNNER VECTORS]" >&2; exit 2 ;;
esac
