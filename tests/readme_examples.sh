#!/usr/bin/env bash
# Runs the examples of README.md and docs/*.md as a user would. Every code
# block preceded by "<!-- file: PATH -->" is written to PATH under WORK
# (tests/code_blocks.awk knows the pages), then one example runs:
#
#   readme_examples.sh SOURCE_DIR BUILD_DIR WORK STEP
#
# The blocks of shell commands run as written, from the folder the blocks
# are written to, which stands for the repository's root after the quick
# start (build/run there is BUILD_DIR), or from a copy of the tree
# (tests/copy_tree.sh) where they build it themselves.
#
#   quick_start     in a copy of the tree, quick_start.sh (the library and the
#                   host into build/run, the sample smoothed), then
#                   c_example.sh (installed from there into $HOME/.local, the
#                   C example built against it and run)
#   run_script      scripts/run.sh in that copy (needs quick_start): the host's
#                   options passed through, the sample read when no file is named
#   install         cmake --install BUILD_DIR into WORK/prefix (the others need it)
#   find_package    consumer/ built with CMake against the installed package
#   pkg_config      consumer/main.c built with pkg-config, run with an rpath
#   dlopen          dlopen.sh: dlopen.cpp loads the library by path, then by name
#   host            host.sh: the host smooths prices.csv into what host.out shows
#   python          example.py with the Python module
#   numpy_example   numpy_example.py, the README's Python example
#   pandas_example  pandas_example.py, printing what pandas_example.out shows
#   dask            dask_groups.py, the recipe for many series on a local cluster
#   factors         ticks.py, time-decayed factors, printing what ticks.out shows
#   python_quickstart  python_quickstart.sh as written, in a copy of the
#                   tree, with another python3 and pip first on PATH
#   pip_editable    pip install -e of the tree into a venv refuses, saying
#                   what to run instead, and installs nothing
#   csharp          csharp.sh: Program.cs compiled with Mono's mcs and run
#   loadlibrary     loadlibrary.sh in a copy of the tree: the mingw32 preset's
#                   DLL, loadlibrary.c built beside it by MinGW, run under Wine
set -euo pipefail
src=$1 build=$2 work=$3 step=$4
python=$(cmake -P "$src/cmake/python.cmake") # TRELVANE_PYTHON, else its default
prefix=$work/prefix
scratch=$work/$step
rm -rf "$scratch" && mkdir -p "$scratch"
(cd "$src" && awk -v dir="$scratch" -f tests/code_blocks.awk)

want=$'10\n10.5\n10.875'
copy=$work/quick_start/tree # the copy of the tree where quick_start ran
as_root() { # the scratch folder as the repository's root after the quick start
  mkdir -p "$scratch/build" && ln -s "$build" "$scratch/build/run"
}
shell() { # BLOCK [DIR]: the block of commands, as written, from DIR (the scratch folder)
  (cd "${2:-$scratch}" && bash -euo pipefail "$scratch/$1")
}
in_copy() { # a copy of the tree, with the blocks written into its root
  bash "$src/tests/copy_tree.sh" "$src" "$scratch/tree"
  (cd "$src" && awk -v dir="$scratch/tree" -f tests/code_blocks.awk)
}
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
  quick_start)
    in_copy # into $copy
    mkdir "$scratch/home"
    out=$(shell quick_start.sh "$copy")
    [ "$(head -n 1 <<<"$out")" = "series,alpha,smoothed" ] && [ "$(wc -l <<<"$out")" -gt 100 ] ||
      { printf 'FAIL %s: the quick start printed\n%s\n' "$step" "$(head <<<"$out")"; exit 1; }
    echo "ok   the quick start smoothed the sample: $(wc -l <<<"$out") lines"
    # What the program prints comes last, after what CMake says it did.
    check "$(HOME=$scratch/home shell c_example.sh "$copy" | tail -n 3)" ;;
  run_script)
    run=$copy/scripts/run.sh bad=0
    printf '10,0\n11,0.5\n' > "$scratch/two.csv"
    printf '10,0\n12,0.5\n' > "$scratch/-dash.csv"
    # The first rows of the smoothed sample (SAMPLE below).
    sample=$(cd "$copy" && build/run/trelvane_host examples/sample.csv | sed -n 1,3p)
    # arguments (from the scratch folder) | what the output starts with (\n: a new line) | exit status
    cases=(
      "--help|usage: trelvane_host [--library PATH] [--svg PLOT.svg]|0"
      "|SAMPLE|0"
      "two.csv|series,alpha,smoothed\n10,0,10\n11,0.5,10.5|0"
      "--svg plot.svg|SAMPLE|0"
      "--svg plot.svg two.csv|series,alpha,smoothed\n10,0,10\n|0"
      "--library $copy/build/run/libTrelvane.so two.csv|series,alpha,smoothed\n10,0,10\n|0"
      "-- -dash.csv|series,alpha,smoothed\n10,0,10\n12,0.5,11|0"
      "- two.csv|trelvane_host: more than one input file ('-' and 'two.csv'|1"
      "--svg|trelvane_host: option '--svg' needs a value|1"
      "--bogus|trelvane_host: unknown option '--bogus'|1"
    )
    for entry in "${cases[@]}"; do
      IFS='|' read -r args starts status <<<"$entry"
      starts=$(printf '%b.' "${starts//SAMPLE/$sample}") && starts=${starts%.}
      rm -f "$scratch/plot.svg"
      # shellcheck disable=SC2086 # the arguments are split as a shell would
      got=$(cd "$scratch" && "$run" $args </dev/null 2>&1) && rc=0 || rc=$?
      if [ "$rc" = "$status" ] && [ "${got:0:${#starts}}" = "$starts" ]; then
        echo "ok   scripts/run.sh $args"
      else
        printf 'FAIL scripts/run.sh %s: exit %s, printed\n%s\n' "$args" "$rc" "$(head -n 4 <<<"$got")"; bad=1
      fi
      if [[ $args == --svg\ * ]] && ! grep -q '</svg>' "$scratch/plot.svg" 2>/dev/null; then
        echo "FAIL scripts/run.sh $args: no plot.svg in the caller's folder"; bad=1
      fi
    done
    [ $bad -eq 0 ] || exit 1 ;;
  host)
    as_root
    shell host.sh | diff -u "$scratch/host.out" -
    echo "ok   $step" ;;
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
    as_root
    want=$want$'\n'$want
    check "$(shell dlopen.sh)"
    # A bare name is not looked for beside the program.
    cp "$build/libTrelvane.so" "$scratch/"
    if (cd "$scratch" && env -u LD_LIBRARY_PATH ./dlopen >/dev/null 2>&1); then
      echo "FAIL $step: dlopen(\"libTrelvane.so\") found the copy beside the program"; exit 1
    fi
    echo "ok   $step: the bare name is not found beside the program" ;;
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
    bash "$src/tests/copy_tree.sh" "$src" "$scratch/clone"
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
  pip_editable)
    in_copy
    "$python" -m venv --system-site-packages "$scratch/venv"
    if out=$(cd "$scratch" && venv/bin/python -m pip install --no-build-isolation --no-index -e tree 2>&1); then
      printf 'FAIL %s: pip install -e succeeded:\n%s\n' "$step" "$out"; exit 1
    fi
    for says in "an editable install cannot hold the native engine" \
                "pip install --no-build-isolation --no-index ." "TRELVANE_LIBRARY="; do
      [[ $out == *"$says"* ]] || { printf "FAIL %s: no '%s' in:\n%s\n" "$step" "$says" "$out"; exit 1; }
    done
    if (cd "$scratch" && venv/bin/python -c 'import trelvane' 2>/dev/null); then
      echo "FAIL $step: the refused install left a package trelvane"; exit 1
    fi
    echo "ok   $step" ;;
  csharp)
    as_root
    check "$(shell csharp.sh)" ;;
  loadlibrary)
    in_copy
    check "$(shell loadlibrary.sh "$scratch/tree" | tr -d '\r' | tail -n 3)" ;;
  *)
    echo "unknown step $step" >&2
    exit 2 ;;
esac
