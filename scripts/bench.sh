#!/usr/bin/env bash
# Benchmarks: native (Google Benchmark, medians of 5 repetitions) and the
# 32-bit Windows DLL under Wine (medians of 15 samples), each against the
# latency floor in the same run. Prints markdown tables.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset bench >/dev/null && cmake --build --preset bench -j "$jobs" >/dev/null
echo "native ($(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)):"
echo
build/bench/bench/trelvane_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_out=build/bench/results.json --benchmark_out_format=json >/dev/null
"$(cmake -P cmake/python.cmake)" bench/report.py build/bench/results.json

cmake --preset mingw32 -B build/bench-win32 -DTRELVANE_BUILD_BENCH=ON \
  -DTRELVANE_BUILD_TESTS=OFF -DTRELVANE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/bench-win32 -j "$jobs" >/dev/null
echo
echo "32-bit Windows DLL under Wine:"
echo
(cd build/bench-win32 && WINEDEBUG=-all WINEPREFIX="$PWD/wineprefix" wine trelvane_bench_win.exe)
