#!/usr/bin/env bash
# Builds the library and the example host (nothing else: the run workflow,
# into build/run), then runs the host
# with the arguments as they are: its options (docs/host.md) and FILE (from
# the caller's directory, or - for standard input). Without an input file
# among them the host reads the sample series.
#
#   scripts/run.sh [--library PATH] [--svg PLOT.svg] [--help] [--] [FILE | -]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Whether an input file is named: an option that takes a value is followed
# by it; after -- every argument is a file.
file=0 options=1 skip=0
for arg in "$@"; do
  if [ $skip -eq 1 ]; then
    skip=0
  elif [ $options -eq 0 ]; then
    file=1
  else
    case $arg in
      --library | --svg) skip=1 ;;
      --) options=0 ;;
      -?*) ;;
      *) file=1 ;;
    esac
  fi
done
# (An option whose value is missing goes to the host as it is, which says so.)
[ $file -eq 1 ] || [ $skip -eq 1 ] || set -- "$@" "$root/examples/sample.csv"
(cd "$root" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} \
  cmake --workflow --preset run >/dev/null)
exec "$root/build/run/trelvane_host" "$@"
