"""Benchmark of the Python package against the tools a Python user would
pick instead, side by side in one run; prints markdown tables of medians
and their ratios.

  numba    an @njit loop doing exactly the float32/double operations of the
           library (it gives the library's bits: checked here), allocating
           its output as smooth() does; prange over series for all cores
  pandas   ewm(alpha=..., adjust=False).mean(), a fixed factor (pandas
           computes in float64)
  workers=1  smooth() on one thread

Tables: one call of 1 and 100 elements; the same with one factor
(smooth(x, 0.1): natively, against an array of factors and the argument
rules in Python that took it before); many series (S series of L) in
rows (axis=-1 of S x L) and time-major (axis=0 of L x S); a DataFrame of
1000 x 200; the memory bandwidth (numpy.add on a thread per core: two
float32 arrays in, one out, 12 bytes an element, as smooth() moves) against
large calls on all cores, out given to both.

    PYTHONPATH=build/default/python-stage "$(cmake -P cmake/python.cmake)" bench/python_bench.py
    (TRELVANE_LIBRARY=build/default/libTrelvane.so: the ctypes engine)
"""

import concurrent.futures
import os
import statistics
import sys
import timeit

import numba
import numpy
import pandas
import trelvane

FACTOR = 0.1
REPEATS = 7


def per_call(fn, seconds=0.05):
    """Median seconds per call over REPEATS samples of about seconds each."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    number = max(1, int(number * seconds / 0.2))
    return statistics.median(t / number for t in timer.repeat(REPEATS, number))


@numba.njit(cache=False)
def _row(x, a, out):
    n = x.shape[0]
    if n == 0:
        return
    r = numpy.float64(x[0])
    out[0] = numpy.float32(r)
    for i in range(1, n):
        keep = numpy.float32(numpy.float32(1) - a[i])
        take = numpy.float32(a[i] * x[i])
        r = r * numpy.float64(keep)
        r = r + numpy.float64(take)
        out[i] = numpy.float32(r)


@numba.njit(cache=False)
def numba_1d(x, a):
    out = numpy.empty_like(x)
    _row(x, a, out)
    return out


@numba.njit(cache=False)
def numba_rows(x, a):
    out = numpy.empty_like(x)
    for s in range(x.shape[0]):
        _row(x[s], a[s], out[s])
    return out


@numba.njit(parallel=True, cache=False)
def numba_rows_prange(x, a):
    out = numpy.empty_like(x)
    for s in numba.prange(x.shape[0]):
        _row(x[s], a[s], out[s])
    return out


@numba.njit(cache=False)
def _columns(x, a, out, first, last):
    """Time-major: columns first..last stepped together, row by row."""
    n = last - first
    r = numpy.empty(n, numpy.float64)
    for j in range(n):
        r[j] = numpy.float64(x[0, first + j])
        out[0, first + j] = numpy.float32(r[j])
    for t in range(1, x.shape[0]):
        for j in range(n):
            keep = numpy.float32(numpy.float32(1) - a[t, first + j])
            take = numpy.float32(a[t, first + j] * x[t, first + j])
            v = r[j] * numpy.float64(keep)
            v = v + numpy.float64(take)
            r[j] = v
            out[t, first + j] = numpy.float32(v)


@numba.njit(cache=False)
def numba_time_major(x, a):
    out = numpy.empty_like(x)
    if x.shape[0]:
        _columns(x, a, out, 0, x.shape[1])
    return out


@numba.njit(parallel=True, cache=False)
def numba_time_major_prange(x, a):
    out = numpy.empty_like(x)
    width = 64
    blocks = (x.shape[1] + width - 1) // width
    if x.shape[0]:
        for b in numba.prange(blocks):
            _columns(x, a, out, b * width, min(x.shape[1], (b + 1) * width))
    return out


def data(shape, seed=0):
    rng = numpy.random.default_rng(seed)
    series = (100 + rng.standard_normal(shape).cumsum(axis=-1)).astype(numpy.float32)
    return series, rng.uniform(0, 1, shape).astype(numpy.float32)


def same_bits(x, y):
    return numpy.array_equal(numpy.ascontiguousarray(x).view(numpy.uint32),
                             numpy.ascontiguousarray(y).view(numpy.uint32))


def calls():
    print("| elements | trelvane.smooth µs | numba µs | pandas ewm µs | smooth / numba (target ≤ 0.8) |")
    print("|---:|---:|---:|---:|---:|")
    for n in (1, 100):
        series, alpha = data(n, n)
        assert same_bits(numba_1d(series, alpha), trelvane.smooth(series, alpha))
        frame = pandas.Series(series)
        mine = per_call(lambda: trelvane.smooth(series, alpha))
        peer = per_call(lambda: numba_1d(series, alpha))
        ewm = per_call(lambda: frame.ewm(alpha=FACTOR, adjust=False).mean())
        print(f"| {n} | {mine * 1e6:.2f} | {peer * 1e6:.2f} | {ewm * 1e6:.1f} | {mine / peer:.2f} |")


def fixed():
    print("| elements | smooth(x, a) µs | smooth(x, 0.1) µs | the rules' smooth(x, 0.1) µs | "
          "(x, 0.1) / (x, a) | rules / native |")
    print("|---:|---:|---:|---:|---:|---:|")
    for n in (1, 100):
        series, _ = data(n, n)
        alpha = numpy.full(n, FACTOR, numpy.float32)
        want = trelvane.smooth(series, alpha)
        assert same_bits(trelvane.smooth(series, FACTOR), want)
        assert same_bits(trelvane._rules.smooth(series, FACTOR), want)
        array = per_call(lambda: trelvane.smooth(series, alpha))
        one = per_call(lambda: trelvane.smooth(series, FACTOR))
        rules = per_call(lambda: trelvane._rules.smooth(series, FACTOR))
        print(f"| {n} | {array * 1e6:.2f} | {one * 1e6:.2f} | {rules * 1e6:.1f} | {one / array:.2f} | "
              f"{rules / one:.0f} |")


SHAPES = ((16, 10**6), (256, 4096), (4096, 256), (100000, 16))


def many():
    print("Melem/s (medians); ratios of the default to numba prange, to workers=1, and of workers=1 to "
          "numba serial:")
    print()
    print("| layout | S × L | default | workers=1 | numba prange | numba serial | pandas | "
          "default / prange | default / workers=1 | workers=1 / serial |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for layout in ("rows", "time-major"):
        for s, length in SHAPES:
            if layout == "rows":
                series, alpha = data((s, length))
                axis, serial, parallel = -1, numba_rows, numba_rows_prange
            else:
                series, alpha = data((length, s))
                axis, serial, parallel = 0, numba_time_major, numba_time_major_prange
            want = trelvane.smooth(series, alpha, axis=axis)
            assert same_bits(serial(series, alpha), want) and same_bits(parallel(series, alpha), want)
            size = series.size
            t = {
                "default": per_call(lambda: trelvane.smooth(series, alpha, axis=axis), 0.3),
                "one": per_call(lambda: trelvane.smooth(series, alpha, axis=axis, workers=1), 0.3),
                "prange": per_call(lambda: parallel(series, alpha), 0.3),
                "serial": per_call(lambda: serial(series, alpha), 0.3),
            }
            frame = pandas.DataFrame(series if layout == "time-major" else series.T)
            t["pandas"] = per_call(lambda: frame.ewm(alpha=FACTOR, adjust=False).mean(), 0.3)
            rate = {k: size / v / 1e6 for k, v in t.items()}
            print(f"| {layout} | {s} × {length} | {rate['default']:.0f} | {rate['one']:.0f} | "
                  f"{rate['prange']:.0f} | {rate['serial']:.0f} | {rate['pandas']:.0f} | "
                  f"{t['prange'] / t['default']:.2f} | {t['one'] / t['default']:.2f} | "
                  f"{t['serial'] / t['one']:.2f} |")


def frame():
    series, alpha = data((200, 1000))
    df = pandas.DataFrame(series.T.copy())
    factors = pandas.DataFrame(alpha.T.copy())
    mine = per_call(lambda: trelvane.smooth(df, factors), 0.3)
    ewm = per_call(lambda: df.ewm(alpha=FACTOR, adjust=False).mean(), 0.3)
    print("| DataFrame 1000 × 200 float32 | trelvane.smooth ms | pandas ewm ms | ewm / smooth (target ≥ 5) |")
    print("|---|---:|---:|---:|")
    print(f"| | {mine * 1e3:.2f} | {ewm * 1e3:.2f} | {ewm / mine:.1f} |")


def bandwidth():
    """The machine's bandwidth as numpy.add on every core moves it (numpy
    releases the GIL): two float32 streams in, one out, 12 bytes an element."""
    n = 1 << 27
    x, y, out = numpy.ones(n, numpy.float32), numpy.ones(n, numpy.float32), numpy.empty(n, numpy.float32)
    cores = os.cpu_count() or 1
    parts = [slice(n * k // cores, n * (k + 1) // cores) for k in range(cores)]
    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        def add():
            list(pool.map(lambda p: numpy.add(x[p], y[p], out=out[p]), parts))
        copy = per_call(add, 1.0)
    series, alpha, result = x.reshape(4096, -1), y.reshape(4096, -1), out.reshape(4096, -1)
    mine = per_call(lambda: trelvane.smooth(series, alpha, result, axis=0), 1.0)
    rows = per_call(lambda: trelvane.smooth(series.reshape(-1, 4096), alpha.reshape(-1, 4096),
                                            result.reshape(-1, 4096)), 1.0)
    print("| 2^27 elements, all cores, 12 bytes an element | GB/s | vs the bandwidth |")
    print("|---|---:|---:|")
    print(f"| memory bandwidth (numpy.add on {cores} threads, out given) | {12 * n / copy / 1e9:.1f} | 1.00 |")
    print(f"| smooth, time-major 4096 × 32768, axis=0, out given | {12 * n / mine / 1e9:.1f} | {copy / mine:.2f} |")
    print(f"| smooth, rows 32768 × 4096, out given | {12 * n / rows / 1e9:.1f} | {copy / rows:.2f} |")


if __name__ == "__main__":
    kernels = trelvane._native._kernels(None) if trelvane.engine == "native" else "-"
    print(f"Python {sys.version.split()[0]}, numpy {numpy.__version__}, pandas {pandas.__version__}, "
          f"numba {numba.__version__}, {os.cpu_count()} cores; engine {trelvane.engine}, kernels {kernels}")
    print()
    calls()
    print()
    fixed()
    print()
    many()
    print()
    frame()
    print()
    bandwidth()
