#!/usr/bin/env bash
# Runs COMMAND (a host) with the files laid out as a test of where it looks
# for the library needs them, and a planted copy where it must never look:
#
#   placed.sh WORK LAYOUT PROGRAM REAL PLANTED COMMAND...
#
#   beside  WORK/app holds PROGRAM and REAL; COMMAND runs in WORK/cwd, where
#           PLANTED lies under REAL's name
#   path    the same, but REAL is in WORK/lib, on Wine's search path
#   deep:N  PROGRAM and REAL in a folder whose path, with its final slash,
#           is N characters long; PLANTED in its parent, which holds the
#           first N - 101 of them; COMMAND runs in the folder
set -euo pipefail
work=$1 layout=$2 program=$3 real=$4 planted=$5
shift 5
name=$(basename "$real")
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd -P)
case $layout in
  beside | path)
    mkdir "$work/app" "$work/lib" "$work/cwd"
    cp "$program" "$work/app/"
    cp "$planted" "$work/cwd/$name"
    if [ "$layout" = beside ]; then
      cp "$real" "$work/app/"
    else
      cp "$real" "$work/lib/"
      export WINEPATH="Z:$work/lib"
    fi
    cd "$work/cwd"
    exec "$@" ;;
  deep:*)
    # Past PATH_MAX a folder is made and entered one relative step at a time.
    folder() { mkdir "$(printf "%$1s" "" | tr ' ' "$2")" && cd "$(printf "%$1s" "" | tr ' ' "$2")"; }
    left=$((${layout#deep:} - 101 - ${#work} - 1)) # the parent's folders, each with its slash
    cd "$work"
    while [ $left -gt 201 ]; do
      folder 199 p
      left=$((left - 200))
    done
    folder $((left - 1)) p
    cp "$planted" "$name"
    folder 100 c
    cp "$program" "$real" .
    status=0
    "$@" || status=$?
    cd / && rm -rf "$work"
    exit $status ;;
  *)
    echo "placed.sh: unknown layout $layout" >&2
    exit 2 ;;
esac
