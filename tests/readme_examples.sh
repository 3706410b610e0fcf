#!/usr/bin/env bash
# Runs the examples of README.md and docs/*.md as a user would. Every code
# block preceded by "<!-- file: PATH -->" is written to PATH under WORK
# (tests/code_blocks.awk knows the pages), then one example runs:
#
#   readme_examples.sh SOURCE_DIR BUILD_DIR WORK STEP [COMPILER]
#
#   install         cmake --install BUILD_DIR into WORK/prefix (the others need it)
#   find_package    consumer/ built with CMake against the installed package
#   pkg_config      consumer/main.c built with pkg-config, run with an rpath
#   dlopen          dlopen.cpp loads the built library by path
#   python          example.py with the Python module
#   numpy_example   numpy_example.py, the README's Python example
#   pandas_example  pandas_example.py, printing what pandas_example.out shows
#   dask            dask_groups.py, the recipe for many series on a local cluster
#   factors         ticks.py, time-decayed factors, printing what ticks.out shows
#   python_quickstart  python_quickstart.sh as written, in a clone of the
#                   repository, with another python3 and pip first on PATH
#   csharp          Program.cs compiled with Mono's mcs, run against the library
#   loadlibrary     loadlibrary.c built with the MinGW COMPILER, run under Wine
#                   beside Trelvane.dll in BUILD_DIR
set -euo pipefail
src=$1 build=$2 work=$3 step=$4
python=$(cmake -P "$src/cmake/python.cmake") # TRELVANE_PYTHON, else its default
prefix=$work/prefix
scratch=$work/$step
rm -rf "$scratch" && mkdir -p "$scratch"
(cd "$src" && awk -v dir="$scratch" -f tests/code_blocks.awk)

want=$'10\n10.5\n10.875'
py() { # SCRIPT: with the module and the built library, in the scratch folder
  (cd "$scratch" && PYTHONPATH=$src/python TRELVANE_LIBRARY=$build/libTrelvane.so "$python" "$@")
}
printed() { # NAME: NAME.py prints what the block NAME.out shows
  py "$1.py" | diff -u "$scratch/$1.out" -
  echo "ok   $step"
}
check() { # OUTPUT
  if [ "$1" != "$want" ]; then
    printf 'FAIL %s: got\n%s\n' "$step" "$1"
    exit 1
  fi
  echo "ok   $step"
}

case $step in
  install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    echo "installed into $prefix" ;;
  find_package)
    cmake -S "$scratch/consumer" -B "$scratch/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$scratch/consumer/build" >/dev/null
    check "$("$scratch/consumer/build/consumer")" ;;
  pkg_config)
    export PKG_CONFIG_PATH
    PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name trelvane.pc)")
    (cd "$scratch/consumer" &&
      cc main.c $(pkg-config --cflags --libs trelvane) \
        -Wl,-rpath,"$(pkg-config --variable=libdir trelvane)" -o consumer-pc)
    check "$("$scratch/consumer/consumer-pc")" ;;
  dlopen)
    c++ -std=c++17 "$scratch/dlopen.cpp" -o "$scratch/dlopen" -ldl
    check "$("$scratch/dlopen" "$build/libTrelvane.so")" ;;
  python)
    check "$(py example.py)" ;;
  numpy_example)
    check "$(py numpy_example.py)" ;;
  pandas_example)
    printed pandas_example ;;
  dask)
    py dask_groups.py ;;
  factors)
    printed ticks ;;
  python_quickstart)
    # First on PATH: a python3 and a pip that are not Debian's (here they
    # refuse), as on a machine with another Python installed.
    git clone -q "$src" "$scratch/clone"
    mkdir "$scratch/other"
    for name in python3 python pip pip3; do
      printf '#!/bin/sh\necho "not Debian'"'"'s %s" >&2\nexit 1\n' "$name" >"$scratch/other/$name"
      chmod +x "$scratch/other/$name"
    done
    got=$(cd "$scratch/clone" && PATH=$scratch/other:$PATH bash -eu "$scratch/python_quickstart.sh" | tail -n 1)
    if [ "$got" != "$(cmake -P "$src/cmake/version.cmake") native" ]; then
      printf 'FAIL %s: got %s\n' "$step" "$got"
      exit 1
    fi
    echo "ok   $step" ;;
  csharp)
    mcs -nologo "$scratch/Program.cs" -out:"$scratch/Program.exe"
    check "$(LD_LIBRARY_PATH=$build mono "$scratch/Program.exe")" ;;
  loadlibrary)
    "$5" -O2 -static "$scratch/loadlibrary.c" -o "$build/readme_loadlibrary.exe"
    check "$(cd "$build" && wine readme_loadlibrary.exe | tr -d '\r')" ;;
  *)
    echo "unknown step $step" >&2
    exit 2 ;;
esac
