#!/usr/bin/env bash
# The R package's benchmark (bench/r_bench.R), quietly: builds the default
# preset's C baseline, installs the package through its tests, then prints
# the table, the targets and the load. About a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target trelvane_r_library_bench -j 6 >/dev/null
ctest --preset default -R '^r_install$' >/dev/null
R_LIBS=build/default/r/lib Rscript bench/r_bench.R build/default/r/trelvane_r_library_bench
echo
echo "load: $(uptime | sed 's/.*load average/load average/')"
