"""numba's loops: @njit loops doing exactly the library's float32 and
double operations (they give its bits), serial in both loop orders and
over prange."""

import numba
import numpy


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
def rows_series_outer(x, a, out):
    for s in range(x.shape[0]):
        _row(x[s], a[s], out[s])


@numba.njit(cache=False)
def rows_time_outer(x, a, out):
    count, length = x.shape
    if length == 0:
        return
    r = numpy.empty(count, numpy.float64)
    for s in range(count):
        r[s] = numpy.float64(x[s, 0])
        out[s, 0] = numpy.float32(r[s])
    for t in range(1, length):
        for s in range(count):
            keep = numpy.float32(numpy.float32(1) - a[s, t])
            take = numpy.float32(a[s, t] * x[s, t])
            v = r[s] * numpy.float64(keep)
            v = v + numpy.float64(take)
            r[s] = v
            out[s, t] = numpy.float32(v)


@numba.njit(parallel=True, cache=False)
def rows_prange(x, a, out):
    for s in numba.prange(x.shape[0]):
        _row(x[s], a[s], out[s])


@numba.njit(parallel=True, cache=False)
def rows_prange_rotated(x, a, out, parts, shift):
    """Rows in parts equal parts, part k to prange index (k + shift) % parts:
    with a static schedule and parts threads, shift moves every part to
    another thread."""
    count = x.shape[0]
    for i in numba.prange(parts):
        k = (i + shift) % parts
        for s in range(count * k // parts, count * (k + 1) // parts):
            _row(x[s], a[s], out[s])


@numba.njit(cache=False)
def _columns(x, a, out, first, last):
    """Time-major: columns first..last stepped together, row by row."""
    n = last - first
    if x.shape[0] == 0 or n <= 0:
        return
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
def columns_time_outer(x, a, out):
    _columns(x, a, out, 0, x.shape[1])


@numba.njit(cache=False)
def columns_series_outer(x, a, out):
    for s in range(x.shape[1]):
        _row(x[:, s], a[:, s], out[:, s])


@numba.njit(parallel=True, cache=False)
def columns_prange(x, a, out, width):
    blocks = (x.shape[1] + width - 1) // width
    for b in numba.prange(blocks):
        _columns(x, a, out, b * width, min(x.shape[1], (b + 1) * width))


@numba.njit(parallel=True, cache=False)
def add_prange(x, a, out):
    """numpy.add(x, a, out=out) over prange, of 1-D arrays: the bytes of a
    smooth (two float32 streams in, one out) at the pace of all threads."""
    for i in numba.prange(x.shape[0]):
        out[i] = x[i] + a[i]


def block_width(count):
    """Series a numba time-major block: 16 (a cache line) times k, k the
    groups of 16 over four blocks a thread, from 1 to 32 (the fastest of
    widths 16 to 512 on these shapes, quiet)."""
    groups = (count + 15) // 16
    return 16 * max(1, min(32, groups // (4 * numba.get_num_threads())))


def peers(layout, count):
    """numba's loops for a layout: (prange(x, a, out), {order: serial(x, a, out)})."""
    if layout == "rows":
        return rows_prange, {"series outer": rows_series_outer, "time outer": rows_time_outer}
    width = block_width(count)
    return (
        (lambda x, a, out: columns_prange(x, a, out, width)),
        {"series outer": columns_series_outer, "time outer": columns_time_outer},
    )
