#!/usr/bin/python3
"""Benchmark of the Python module; prints markdown tables (medians).

Per call, at 1, 100, 10^4 and 10^6 elements, with a fixed factor of 0.1:
  trelvane.smooth  numpy float32 arrays in, a new array out;
  bare ctypes      the library called through ctypes on arrays made
                   beforehand: what any binding costs at least;
  pandas ewm       Series.ewm(alpha=0.1, adjust=False).mean() on float32,
                   the same recurrence (pandas computes it in float64).
Throughput on a 2-D block, one series per row: smooth(block, ...,
workers=W) for W = 1, 2, 4, 8, against a Python loop of 1-D calls; with
long rows (16 of 2^20) and short ones (256 of 4096).

    TRELVANE_LIBRARY=build/default/libTrelvane.so /usr/bin/python3 bench/python_bench.py
"""

import ctypes
import os
import statistics
import sys
import timeit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import numpy  # noqa: E402
import pandas  # noqa: E402
import trelvane  # noqa: E402

FACTOR = 0.1
REPEATS = 7


def per_call(fn, seconds=0.05):
    """Median seconds per call over REPEATS samples of about seconds each."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    number = max(1, int(number * seconds / 0.2))
    return statistics.median(t / number for t in timer.repeat(REPEATS, number))


def calls():
    fn = trelvane.library().Trelvane
    print("| elements | trelvane.smooth µs | bare ctypes µs | pandas ewm µs | ewm / smooth |")
    print("|---:|---:|---:|---:|---:|")
    for n in (1, 100, 10**4, 10**6):
        rng = numpy.random.default_rng(n)
        series = (100 + rng.standard_normal(n).cumsum()).astype(numpy.float32)
        alpha = numpy.full(n, FACTOR, numpy.float32)
        out = numpy.empty(n, numpy.float32)
        s, a, o = series.ctypes.data, alpha.ctypes.data, out.ctypes.data
        frame = pandas.Series(series)
        module = per_call(lambda: trelvane.smooth(series, alpha))
        bare = per_call(lambda: fn(s, a, n, o))
        ewm = per_call(lambda: frame.ewm(alpha=FACTOR, adjust=False).mean())
        print(f"| {n:,} | {module * 1e6:.2f} | {bare * 1e6:.2f} | {ewm * 1e6:.2f} | {ewm / module:.1f} |")


def threads(rows, length):
    rng = numpy.random.default_rng(0)
    block = (100 + rng.standard_normal((rows, length)).cumsum(axis=1)).astype(numpy.float32)
    alpha = numpy.full(block.shape, FACTOR, numpy.float32)
    out = numpy.empty_like(block)

    def loop():
        for i in range(rows):
            trelvane.smooth(block[i], alpha[i], out[i])

    runs = [("Python loop of 1-D calls", loop)]
    for w in (1, 2, 4, 8):
        runs.append((f"workers={w}", lambda w=w: trelvane.smooth(block, alpha, out, workers=w)))
    print(f"| {rows} series of {length:,} | ms per block | Melem/s | vs loop |")
    print("|---|---:|---:|---:|")
    base = None
    for name, fn in runs:
        t = per_call(fn, seconds=0.3)
        base = base or t
        print(f"| {name} | {t * 1e3:.2f} | {block.size / t / 1e6:.0f} | {base / t:.2f} |")


if __name__ == "__main__":
    print(f"Python {sys.version.split()[0]}, numpy {numpy.__version__}, pandas {pandas.__version__}, "
          f"{os.cpu_count()} cores")
    print()
    calls()
    for rows, length in ((16, 1 << 20), (256, 1 << 12)):
        print()
        threads(rows, length)
