"""Trelvane from Python: exact variable-factor exponential moving average.

    import trelvane
    smoothed = trelvane.smooth(series, alpha)          # a new array
    trelvane.smooth(series, alpha, out=series)          # in place
    trelvane.smooth(block, factors, axis=0)             # every column of a 2-D array

``series`` and ``alpha`` are float32 data of equal length: numpy float32
arrays or any buffer of C floats (``array.array('f')``, a memoryview). numpy
in gives numpy out; anything else gives ``array.array('f')``. Nothing is
converted silently: float32 is the point, so other dtypes are refused, and
so are numpy masked arrays, whose mask the library cannot honour.
``alpha`` may also be one number (``smooth(x, 0.1)``), a factor for every
element, rounded to float32 to nearest.

``out`` may be ``series`` or ``alpha`` itself (smoothed in place), of any
layout that can hold the result (F-ordered, strided: written in place, or
through a contiguous copy on the ctypes engine). When it
only partly overlaps an input, that input is copied first, so the result is
always the one separate arrays give.

numpy arrays of more dimensions hold one series in every 1-D slice along
``axis`` (the last by default); ``out`` has the same shape, and so has
``alpha``, or ``alpha`` broadcasts to it by numpy's rules (``(S, 1)``: one
factor per series; ``(L,)``: one per time step), read in place with
stride 0 where it repeats. A buffer ``alpha`` broadcasts as a numpy one
does (a memoryview cast to ``(S, 1)``, for instance); without numpy it
must have the series' length.
The slices run on ``workers`` threads: by default as many as the amount of
work pays for (never a trivial share each, so the default is never slower
than one thread), at most as many as there are cores; an explicit number
is an upper bound; 1 runs them in sequence. Every thread computes under the
calling thread's floating-point environment (rounding mode, FTZ/DAZ), so
the result is the same whatever the number. Ctrl-C stops a long call
promptly, and only once no thread is still writing the caller's arrays.

pandas: a float32 Series gives a Series with the same index and name; a
DataFrame of float32 columns gives a DataFrame with each column smoothed
along the index. Its ``alpha`` is one number, a Series on its index (one
factor per row, shared by every column, as ``factors(frame.index, ...)``
gives; it is not copied for each column), or a DataFrame with its index
and its column labels in any order, aligned to its columns by label.
Labels that differ are refused and named; so are column labels that
appear twice in another order, and an index in another order (align it
first: ``alpha.reindex(frame.index)``).

The engine (``trelvane.engine``) is "native", a C++ extension built with
the package that runs every slice of an array in one call (time-major
series side by side with SIMD), or "ctypes", the library's function called
through ctypes: when TRELVANE_LIBRARY names the library file to compute
with, or where the extension is not built (the Windows wheels, the release
zip). Both give the bits of the library's function.

``Smoother`` (native engine) smooths a series that comes in chunks, and
gives the bits of one call on the whole series.

The library (``trelvane.library()``, and the ctypes engine) is loaded from the path in TRELVANE_LIBRARY, else from beside
this module (where pip puts it), else from x86/ or x64/ two folders up (the
release zip's layout, by the interpreter's pointer size), else through the
system's search path. Standard library only; numpy and pandas are used when
they are installed.
"""

from __future__ import annotations

import array
import os
import sys
from typing import TYPE_CHECKING, Any, Optional, TypeVar, Union, overload

from . import _loading, _rules
from ._loading import library
from ._smoother import Smoother

__version__: str
try:
    from ._version import __version__  # type: ignore[import, no-redef]
except ImportError:  # the source tree: CMake writes _version.py into the package it stages
    __version__ = "0+unknown"

if TYPE_CHECKING:
    import numpy
    import numpy.typing

    _Floats = numpy.typing.NDArray[numpy.float32]
    _Buffer = Union["array.array[float]", memoryview, bytearray]  # of C floats
    _Input = Union[_Buffer, _Floats]
    _Factors = Union[_Input, float, "numpy.floating[Any]"]  # a single number: one factor for all
    _Out = TypeVar("_Out", "array.array[float]", memoryview, bytearray, _Floats)

from ._factors import factor, factors  # noqa: E402

__all__ = ["smooth", "Smoother", "factor", "factors", "library", "engine", "__version__"]

engine: str
_native: Any = None
if os.environ.get("TRELVANE_LIBRARY"):
    engine = "ctypes"  # the library named is the one to compute with
else:
    try:
        from . import _engine as _native
        engine = "native"
    except ImportError:
        engine = "ctypes"

if _native is not None:
    _rules.run = _native.run
else:
    from . import _ctypes_engine
    _rules.run = _ctypes_engine.run


@overload
def smooth(series: _Input, alpha: _Factors, out: _Out, *, axis: int = -1,
           workers: Optional[int] = None) -> _Out: ...
@overload
def smooth(series: _Floats, alpha: _Factors, out: None = None, *, axis: int = -1,
           workers: Optional[int] = None) -> _Floats: ...
@overload
def smooth(series: _Buffer, alpha: _Factors, out: None = None, *, axis: int = -1,
           workers: Optional[int] = None) -> array.array[float]: ...
@overload  # pandas: a Series gives a Series, a DataFrame a DataFrame
def smooth(series: Any, alpha: Any, out: None = None, *, axis: int = -1,
           workers: Optional[int] = None) -> Any: ...


def smooth(series: Any, alpha: Any, out: Any = None, *, axis: int = -1,
           workers: Optional[int] = None) -> Any:
    """Smooths series with the per-element factors alpha (alpha[0] of every
    series is not used). Returns out when given (it may be series or alpha
    itself), else a new array of the same kind as series, or a pandas Series
    or DataFrame for those. More dimensions: one series per 1-D slice along
    axis, on up to workers threads.

    alpha may be a single number (a Python float or int, a numpy scalar, a
    0-d array): one factor for every element, rounded to float32 to nearest
    (ties to even) first, as the factors are float32; no array of factors
    is made. A numpy alpha may also be any array that broadcasts to series'
    shape by numpy's rules: (S, 1) for one factor per series of an (S, L)
    block, (L,) for one per time step shared by every series; it is read
    where it is, with stride 0 where it repeats, never copied (unless out
    overlaps it)."""
    return _rules.smooth(series, alpha, out, axis=axis, workers=workers)


if _native is not None:  # the same function, natively: it takes the common 1-D calls itself
    smooth = _native._set_rules(  # noqa: F811
        _rules.smooth, "smooth(series, alpha, out=None, *, axis=-1, workers=None)\n--\n\n" + (smooth.__doc__ or ""))
