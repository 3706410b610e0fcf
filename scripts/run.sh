#!/usr/bin/env bash
# Builds the library and the example host (nothing else), then smooths FILE
# (a path from the caller's directory, or - for standard input), by default
# the sample series.
#
#   scripts/run.sh [FILE | -]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
file=${1:-$root/examples/sample.csv}
case $file in
  /* | -) ;;
  *) file=$PWD/$file ;;
esac
cmake -S "$root" --preset run >/dev/null
cmake --build "$root/build/run" -j "$(nproc)" >/dev/null
exec "$root/build/run/trelvane_host" "$file"
