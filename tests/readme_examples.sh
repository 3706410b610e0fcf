#!/usr/bin/env bash
# Runs the README's examples as a user would: every code block preceded by
# "<!-- file: PATH -->" is written to PATH in a scratch folder, then
#   consumer/  is built against an installed Trelvane with find_package and
#              with pkg-config, and run;
#   dlopen.cpp loads the built library by path and runs;
#   example.py runs with the Python module;
#   Program.cs is compiled with Mono's mcs and run against the built library;
# or, given --windows TRIPLE and a MinGW build folder, loadlibrary.c is
# built with that toolchain and run under Wine beside the DLL.
#
#   readme_examples.sh [--windows TRIPLE] SOURCE_DIR BUILD_DIR
set -euo pipefail
triple=""
[ "$1" = --windows ] && { triple=$2; shift 2; }
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

extract() { # README -> files under $work
  awk -v dir="$work" '
    /^<!-- file: .* -->$/ { path = dir "/" $3; next }
    path != "" && /^```/ { if (open) { open = 0; close(path); path = "" } else open = 1; next }
    open { print > path }
  ' "$src/README.md"
}
mkdir -p "$work/consumer"
extract
want=$'10\n10.5\n10.875'
check() { # NAME OUTPUT
  if [ "$2" != "$want" ]; then
    echo "FAIL $1: got"; echo "$2"; return 1
  fi
  echo "ok   $1"
}

if [ -n "$triple" ]; then
  "$triple-gcc" -O2 -static "$work/loadlibrary.c" -o "$build/readme_loadlibrary.exe"
  check "LoadLibrary ($triple)" "$(cd "$build" && WINEDEBUG=-all WINEPREFIX="$build/wineprefix" \
    wine readme_loadlibrary.exe | tr -d '\r')"
  exit 0
fi

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
check "find_package consumer" "$("$work/consumer/build/consumer")"

libdir=$(dirname "$(find "$prefix" -name trelvane.pc)")/..
(cd "$work/consumer" && PKG_CONFIG_PATH=$libdir/pkgconfig \
  sh -c 'cc main.c $(pkg-config --cflags --libs trelvane) -o consumer-pc')
check "pkg-config consumer" "$(LD_LIBRARY_PATH=$libdir "$work/consumer/consumer-pc")"

c++ -std=c++17 "$work/dlopen.cpp" -o "$work/dlopen" -ldl
check "dlopen by name" "$("$work/dlopen" "$build/libTrelvane.so")"

check "python module" "$(cd "$work" && PYTHONPATH=$src/python TRELVANE_LIBRARY=$build/libTrelvane.so \
  /usr/bin/python3 example.py)"
(cd "$work" && PYTHONPATH=$src/python TRELVANE_LIBRARY=$build/libTrelvane.so /usr/bin/python3 dask_groups.py) || { echo "FAIL Dask recipe (needs python3-dask and python3-distributed: scripts/deps.sh test)"; exit 1; }

mcs -nologo "$work/Program.cs" -out:"$work/Program.exe"
check "C# P/Invoke" "$(LD_LIBRARY_PATH=$build mono "$work/Program.exe")"
