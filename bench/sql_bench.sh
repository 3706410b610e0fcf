#!/usr/bin/env bash
# The SQL extensions' benchmark (bench/sql_bench.py), SQLite then PostgreSQL
# on a throwaway server, from a build of the default preset:
#   bench/sql_bench.sh [BUILD_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/default}
python=$(cmake -P "$src/cmake/python.cmake")
"$python" "$src/bench/sql_bench.py" sqlite "$build/sql/sqlite/trelvane.so"
bash "$src/sql/tests/pg_server.sh" "$(command -v pg_config)" "$build/sql/postgresql/stage" \
  "$python" "$src/bench/sql_bench.py" postgresql
