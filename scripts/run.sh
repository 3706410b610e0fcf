#!/usr/bin/env bash
# Builds the library and the example host, then smooths the sample series.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
exec build/default/trelvane_host "${1:-examples/sample.csv}"
