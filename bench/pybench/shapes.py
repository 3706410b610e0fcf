"""The cells measured, their data (made once, kept until dropped), and the
check that numba's loops give the library's bits on them."""

import os

import numpy
import trelvane

from .loops import numba_1d, peers

FACTOR = 0.1
SHAPES = ((16, 10**6), (256, 4096), (4096, 256), (100000, 16))
ONE_M = ((256, 4096), (4096, 256), (100000, 16))  # the cells of about a million elements
SCALING = (256, 4096)
MISSING_CELLS = (("1-D", 1, 10**6), ("1-D", 1, 10**7)) + tuple(("time-major", c, n) for c, n in SHAPES)

CORES = len(os.sched_getaffinity(0))  # the threads a call may use here
WORKERS = tuple(sorted({w for w in (1, 2, 4, 8) if w < CORES} | {CORES}))
# threaded calls over tiny blocks: a series (rows) or 16 series (time-major) a thread
TINY = (("rows", CORES, 16), ("rows", CORES, 64), ("time-major", 16 * CORES, 16))


_DATA = {}


def data(shape, seed=0):
    key = (shape, seed)
    if key not in _DATA:
        rng = numpy.random.default_rng(seed)
        series = (100 + rng.standard_normal(shape).cumsum(axis=-1)).astype(numpy.float32)
        _DATA[key] = series, rng.uniform(0, 1, shape).astype(numpy.float32)
    return _DATA[key]


def cell(layout, count, length):
    """The arrays and axis of count series of length: rows (count x length,
    axis -1) or time-major (length x count, axis 0)."""
    key = (layout, count, length)
    if key not in _DATA:
        series, alpha = data((count, length))
        if layout == "time-major":
            series, alpha = numpy.ascontiguousarray(series.T), numpy.ascontiguousarray(alpha.T)
        _DATA[key] = series, alpha
    series, alpha = _DATA[key]
    return series, alpha, -1 if layout == "rows" else 0


def drop_data():
    _DATA.clear()


def same_bits(x, y):
    return numpy.array_equal(
        numpy.ascontiguousarray(x).view(numpy.uint32), numpy.ascontiguousarray(y).view(numpy.uint32)
    )


def check_bits(cells):
    """Every numba loop gives the library's bits on every cell (and is
    compiled for it here, out of the timings)."""
    failed = []
    for layout, count, length in cells:
        series, alpha, axis = cell(layout, count, length)
        want = trelvane.smooth(series, alpha, axis=axis)
        if not same_bits(trelvane.smooth(series, alpha, axis=axis, workers=1), want):
            failed.append(f"workers=1 {layout} {count} x {length}")
        parallel, serial = peers(layout, count)
        for name, fn in [("prange", parallel)] + list(serial.items()):
            out = numpy.empty_like(series)
            fn(series, alpha, out)
            if not same_bits(out, want):
                failed.append(f"numba {name} {layout} {count} x {length}")
    for n in (1, 100):
        series, alpha = data(n, n)
        if not same_bits(numba_1d(series, alpha), trelvane.smooth(series, alpha)):
            failed.append(f"numba 1-D {n}")
    return failed
