#!/usr/bin/env bash
# The SQL extensions' benchmark (bench/sql_bench.py), SQLite then PostgreSQL
# on a throwaway server, from a build of the default preset; with frames,
# PostgreSQL's frame kinds only:
#   bench/sql_bench.sh [BUILD_DIR [frames]]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/default}
mode=${2:-postgresql}
python=$(cmake -P "$src/cmake/python.cmake")
if [[ $mode != frames ]]; then
  "$python" "$src/bench/sql_bench.py" sqlite "$build/sql/sqlite/trelvane.so"
fi
bash "$src/sql/tests/pg_server.sh" "$(command -v pg_config)" "$build/sql/postgresql/stage" \
  "$python" "$src/bench/sql_bench.py" "$mode"
