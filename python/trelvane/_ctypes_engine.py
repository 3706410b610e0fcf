"""The ctypes engine: the library's function called through ctypes, slice
by slice, on the calling thread. For the Windows wheels and the release
zip, where there is no native engine; also whenever TRELVANE_LIBRARY names
the library to compute with.

run() takes arrays that the argument rules (_rules.py) have checked. Each
call of the function runs on the caller's thread, so it computes under the
caller's floating-point environment and raises its exception flags there;
Ctrl-C, a signal's handler or a fork land between two slices, never inside
one. workers is taken as the native engine takes it, and asks for nothing
more: there are no threads here."""

from __future__ import annotations

import array
import ctypes
import math
from typing import Any, Optional, Tuple

from . import _loading

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment]

# A broadcast alpha's factors are written for this many elements of slices
# at a time (one slice at least), into one buffer reused for the call.
_BATCH = 1 << 14


def _address(data: Any) -> Any:
    """(keep, address) of a C-contiguous buffer or numpy array."""
    if numpy is not None and isinstance(data, numpy.ndarray):
        return data, data.ctypes.data
    view = memoryview(data)
    floats = ctypes.c_float * (view.nbytes // 4)
    keep = floats.from_buffer(view) if not view.readonly else floats.from_buffer_copy(view)
    return keep, ctypes.addressof(keep)


def _contiguous(data: Any) -> Any:
    """data, or a contiguous copy of it: a numpy array (without numpy the
    argument rules have made every input a contiguous buffer)."""
    return data if memoryview(data).c_contiguous else numpy.ascontiguousarray(data)


def _row_addresses(data: Any) -> Any:
    """The address of every 1-D slice along the last axis of a numpy array,
    in C order of the other axes (int64: 8 bytes a slice)."""
    lead = data.shape[:-1]
    where = numpy.full(lead, data.ctypes.data, numpy.int64)
    for k, (n, stride) in enumerate(zip(lead, data.strides[:-1])):
        place = [1] * len(lead)
        place[k] = n
        where += (numpy.arange(n, dtype=numpy.int64) * stride).reshape(place)
    return where.reshape(-1)


def _hold() -> float:
    """The element that, with the factor 0, leaves a running value r as it
    is: the step adds take = 0 * x, which must be the zero that changes no
    sum under this thread's rounding mode: -0, but +0 when rounding down
    (where +0 + -0 is -0). keep = 1 - 0 and r * 1 are exact."""
    zero = 0.0
    return 1.0 if math.copysign(1.0, zero + -zero) < 0 else -1.0


def _skipping(series: Any, alpha: Any, axis: int) -> Optional[Tuple[Any, Any, Any]]:
    """skipna on the library's function, which skips nothing: the series
    and factors to run instead, and where the output is to be NaN (the
    elements before each series' first number), or None when no element is
    missing. A missing element becomes _hold() with the factor 0, and a
    series' first number moves to its element 0, the elements up to it
    held (its own factor is never read)."""
    if numpy is None:  # one series, a contiguous buffer
        x = array.array("f", memoryview(series).tobytes())
        missing = [v != v for v in x]
        if not any(missing):
            return None
        a = array.array("f", memoryview(alpha).tobytes())
        first = missing.index(False) if False in missing else len(x)
        hold = _hold()
        for t, gone in enumerate(missing):
            if gone or 1 <= t <= first:
                x[t], a[t] = hold, 0.0
        if 0 < first < len(x):
            x[0] = memoryview(series)[first]
        return x, a, range(first)
    xs = numpy.moveaxis(numpy.asarray(series), axis, -1)
    missing = numpy.isnan(xs)
    if not missing.any():
        return None
    length = xs.shape[-1]
    present = ~missing
    first = numpy.where(present.any(-1), present.argmax(-1), length)[..., None]
    t = numpy.arange(length)
    held = missing | ((t >= 1) & (t <= first))
    x = numpy.where(held, numpy.float32(_hold()), xs)
    starts = numpy.take_along_axis(xs, numpy.minimum(first, length - 1), -1)[..., 0]
    x[..., 0] = numpy.where(first[..., 0] < length, starts, x[..., 0])
    a = numpy.where(held, numpy.float32(0), numpy.moveaxis(numpy.asarray(alpha), axis, -1))
    return numpy.moveaxis(x, -1, axis), numpy.moveaxis(a, -1, axis), numpy.moveaxis(t < first, -1, axis)


def run(
    series: Any,
    alpha: Any,
    out: Any,
    axis: int,
    workers: Optional[int],
    running: Any = None,
    resume: bool = False,
    skipna: bool = False,
) -> None:
    """Every 1-D slice along axis (arrays as the argument rules give them),
    in C order of the other axes. The library's function returns no running
    value: running must be None."""
    if running is not None:
        raise TypeError("the ctypes engine carries no running values")
    skipped = _skipping(series, alpha, axis) if skipna else None
    if skipped is not None:
        series, alpha, lead = skipped
        run(series, alpha, out, axis, workers)
        if numpy is None:
            view = memoryview(out)
            for t in lead:
                view[t] = math.nan
        else:
            numpy.asarray(out)[lead] = numpy.float32("nan")
        return
    fn = _loading.library().Trelvane
    if memoryview(series).ndim == 1:
        length = len(memoryview(series))
        if length:
            inputs = [_address(_contiguous(x)) for x in (series, alpha)]
            # The function writes contiguous floats: a strided out through a copy.
            direct = memoryview(out).c_contiguous
            result = out if direct else numpy.empty(length, numpy.float32)
            keep, o = _address(result)
            fn(inputs[0][1], inputs[1][1], length, o)
            if not direct:
                numpy.asarray(out)[...] = result
        return
    target = numpy.moveaxis(numpy.asarray(out), axis, -1)
    # The library wants each series contiguous: out is written in place when
    # axis is the last one, else into a buffer copied back at the end.
    direct = target.flags.c_contiguous
    result = target if direct else numpy.empty(target.shape, numpy.float32)
    s = numpy.ascontiguousarray(numpy.moveaxis(numpy.asarray(series), axis, -1))
    length = s.shape[-1]
    count = s.size // length if length else 0
    if count == 0:
        return
    step = 4 * length
    s0, o0 = s.ctypes.data, result.ctypes.data
    for start, factors in _factor_batches(numpy.moveaxis(numpy.asarray(alpha), axis, -1), count, length):
        for k, f in enumerate(factors, start):
            fn(s0 + k * step, f, length, o0 + k * step)
    if not direct:
        target[...] = result


def _factor_batches(a: Any, count: int, length: int) -> Any:
    """(first slice, the address of each slice's factors) for batches of
    the count slices of alpha a (series' shape, axis last), each slice's
    factors contiguous. alpha as the rules give it is often a broadcast (a
    number, (S, 1), (L,)): its slices are then not copied into one block of
    series' size, but found in place (each slice contiguous somewhere) or
    written, a batch of slices at a time, into one buffer (one factor per
    slice: each, its bits)."""
    step = 4 * length
    if a.flags.c_contiguous or length == 1 or a.strides[-1] not in (0, 4):
        a = numpy.ascontiguousarray(a)
        yield 0, range(a.ctypes.data, a.ctypes.data + count * step, step)
    elif a.strides[-1] == 4:
        yield 0, _row_addresses(a).tolist()
    else:
        each = numpy.ascontiguousarray(a[..., 0]).reshape(-1).view(numpy.uint32)
        batch = min(count, max(1, _BATCH // length))
        factors = numpy.empty((batch, length), numpy.uint32)
        uniform = not any(a.strides)  # one number: the buffer is written once
        if uniform:
            factors.fill(each[0])
        for start in range(0, count, batch):
            n = min(batch, count - start)
            if not uniform:
                factors[:n] = each[start : start + n, None]
            yield start, range(factors.ctypes.data, factors.ctypes.data + n * step, step)
