"""smooth(), the package's front: fallback() sends pandas data to _pandas
and arrays and buffers to the argument rules (_rules). On the native
engine the public smooth() is the engine's own, which takes the common 1-D
calls itself and hands every other one, unchanged, to fallback(); on the
ctypes engine it is the function below, which calls fallback()."""

from __future__ import annotations

import array
import sys
from typing import TYPE_CHECKING, Any, Literal, Optional, SupportsIndex, Tuple, Union, overload

from . import _rules
from ._engines import engine

if TYPE_CHECKING:
    from ._hints import Buffer, Factors, Floats, Input, Labelled, Out, Pandas, Running


def fallback(series: Any, alpha: Any, out: Any = None, *, axis: Any = -1,
             workers: Any = None, skipna: Any = False, initial: Any = None,
             return_state: Any = False) -> Any:
    """smooth() in Python (see trelvane.smooth): pandas data, or arrays and
    buffers through the argument rules."""
    skipna = _rules.flag("skipna", skipna)
    return_state = _rules.flag("return_state", return_state)
    carry = None
    if initial is not None or return_state:
        if engine != "native":
            raise RuntimeError(
                "initial and return_state need the native engine, and this is the ctypes engine: "
                "the library's function takes no running value and returns none (build the "
                "package with its engine, and leave TRELVANE_LIBRARY unset)")
        carry = _rules.Carry(initial)
    pandas = sys.modules.get("pandas")  # only what the caller already uses
    if pandas is not None and isinstance(series, (pandas.Series, pandas.DataFrame)):
        from . import _pandas
        result = _pandas.smooth(pandas, series, alpha, out, axis, workers, skipna, carry)
    else:
        if pandas is not None and isinstance(alpha, (pandas.Series, pandas.DataFrame)):
            from . import _pandas  # its values, by position: an array series has no index
            alpha = (_pandas.values(pandas, "alpha", alpha) if isinstance(alpha, pandas.Series)
                     else _pandas.frame_values(pandas, "alpha", alpha))
        result = _rules.smooth_arrays(series, alpha, out, axis, workers, carry, skipna)
    return (result, carry.state()) if carry is not None and return_state else result


# alpha: also pandas data (by position against an array series, by label
# against pandas).
@overload
def smooth(series: Input, alpha: Union[Factors, Labelled], out: Out, *,
           axis: SupportsIndex = -1, workers: Optional[SupportsIndex] = None,
           skipna: bool = False, initial: Optional[Running] = None,
           return_state: Literal[False] = False) -> Out: ...
@overload
def smooth(series: Floats, alpha: Union[Factors, Labelled], out: None = None, *,
           axis: SupportsIndex = -1, workers: Optional[SupportsIndex] = None,
           skipna: bool = False, initial: Optional[Running] = None,
           return_state: Literal[False] = False) -> Floats: ...
@overload
def smooth(series: Buffer, alpha: Union[Factors, Labelled], out: None = None, *,
           axis: SupportsIndex = -1, workers: Optional[SupportsIndex] = None,
           skipna: bool = False, initial: Optional[Running] = None,
           return_state: Literal[False] = False) -> array.array[float]: ...
@overload  # pandas: a Series gives a Series, a DataFrame a DataFrame
def smooth(series: Pandas, alpha: Union[Factors, Labelled], out: None = None, *,
           axis: SupportsIndex = -1, workers: Optional[SupportsIndex] = None,
           skipna: bool = False, initial: Optional[Running] = None,
           return_state: Literal[False] = False) -> Pandas: ...


@overload  # return_state=True: (the result, the running values after its last element)
def smooth(series: Any, alpha: Union[Factors, Labelled], out: Any = None, *,
           axis: SupportsIndex = -1, workers: Optional[SupportsIndex] = None,
           skipna: bool = False, initial: Optional[Running] = None,
           return_state: Literal[True]) -> Tuple[Any, Any]: ...


def smooth(series: Any, alpha: Any, out: Any = None, *, axis: Any = -1,
           workers: Any = None, skipna: Any = False, initial: Any = None,
           return_state: Any = False) -> Any:
    """Smooths series with a factor per element: an exponential moving average.

    Returns out when it is given (it may be series or alpha itself: smoothed
    in place), else a new array of series' kind: numpy in gives a numpy
    float32 array of the same shape, a 1-D buffer gives array.array('f'), a
    buffer of more dimensions a numpy float32 array of its shape (an
    array('f') has none; more dimensions need numpy); a pandas Series gives
    a Series on its index, a DataFrame a DataFrame with each column
    smoothed along the index.

    Formula
    -------
    Element 0 starts the average, and alpha[0] is not read:

        r = double(series[0])           # exactly; out[0] is series[0] again
        out[0] = float32(r)
        for i = 1, 2, ...:
            keep = 1 - alpha[i]         # in float32
            take = alpha[i] * series[i] # in float32
            r = r * keep                # in double, rounded
            r = r + take                # in double, rounded (never fused)
            out[i] = float32(r)         # r itself goes on unrounded

    The running value r is a double; every operation is rounded once, under
    the caller's floating-point environment (rounding mode, FTZ/DAZ). No
    value is checked: factors outside 0..1 apply as given, NaN and infinity
    follow IEEE arithmetic.

    Arrays and the float32 rule
    ---------------------------
    series, alpha and out hold float32: numpy float32 arrays, array('f'),
    memoryviews of floats, pandas float32 data. Nothing is converted
    silently, as the result is defined on float32 values; the error names
    the explicit conversion (e.g. x.astype(numpy.float32)).

    alpha may be one number (a Python float or int, a numpy scalar, a 0-d
    array): the factor of every element, rounded to float32 to nearest
    (ties to even) first, so 0.1 is 0.100000001490116...; alpha may be any
    array that broadcasts to series' shape by numpy's rules: (S, 1) for one
    factor per series of an (S, L) block, (L,) for one per time step. A
    buffer alpha broadcasts as a numpy one does (a memoryview cast to
    (S, 1), say); without numpy it has series' length. The native engine
    reads alpha in place, with stride 0 where it repeats: one number or a
    broadcast alpha is never copied, and no array of factors is made. The
    ctypes engine's function reads each series' factors contiguously: it
    finds them in place where they are (an (L,) alpha), else writes them
    a few series at a time into a buffer of its thread (one number,
    (S, 1)); for a 1-D series, one array of its length.

    pandas: a Series' alpha is one number, a Series on its index, or a
    1-D float32 array or buffer of its length. A DataFrame's alpha is one
    number, a Series on its index (one factor per row for every column, as
    factors(frame.index, ...) gives), or a DataFrame with its index and its
    column labels in any order, aligned to series' columns by label.

    numpy arrays of more dimensions hold one series in every 1-D slice
    along axis (the last by default). out has series' shape, any layout
    that can hold the result; when it partly overlaps an input, that input
    is copied first, so the result is always that of separate arrays.

    Refused
    -------
    TypeError: data that is not float32 (other dtypes, lists, bytes: the
    error names a conversion, memoryview(x).cast('f') for raw float32
    bytes), numpy masked arrays (a mask cannot be honoured: fill it or pass
    .data first), nullable pandas columns with missing values, a number
    that is no real factor as alpha (True or False, complex, datetime64;
    a Fraction or Decimal is converted explicitly, float(alpha)), axis or
    workers that are not whole numbers, out with pandas data, a DataFrame
    alpha for a Series.
    ValueError: a single value (a number, a 0-d array) as series; alpha
    that does not broadcast to series (without numpy, a buffer of another
    length); out of another shape, read-only, not float-aligned, or with
    elements that overlap each other (it could not hold a result); axis
    out of range; more than 2**31 - 1 elements along axis; workers below
    1; more than one dimension without numpy; axis with pandas data; a
    pandas alpha whose labels differ from series' (they are named; a label
    repeated another number of times too), whose index is in another order
    (it is not reordered: align it first), or whose repeated column labels
    are in another order.

    workers
    -------
    The series of a block are shared out among threads, each series run
    by one thread. By default as many threads as the amount of work pays
    for, at most one per core: each gets a share worth waking it for, so a
    small call stays on the calling thread and the default is never slower
    than one thread. An explicit number is an upper bound; 1 runs the
    series in sequence. Above the number of cores this process may use (its
    CPU affinity mask, which a container or taskset may narrow), workers is
    capped at that number. The result never depends on it: every thread
    computes under the calling thread's floating-point environment. Ctrl-C
    stops a long call promptly, raising KeyboardInterrupt only once no
    thread is still writing the caller's arrays (out is then partly
    written).

    Engine
    ------
    trelvane.engine is "native" (a C++ extension built with the package)
    or "ctypes" (the library's function Trelvane called through ctypes):
    ctypes when TRELVANE_LIBRARY names the library file to compute with,
    or where the extension is not built (the Windows wheels, the release
    zip). Both give the bits of the library's function.

    See also: trelvane.Smoother (a series in chunks; native engine),
    trelvane.factor (pandas' span, com, halflife), trelvane.factors
    (time-decayed factors from timestamps).

    Examples
    --------
    >>> import numpy, trelvane
    >>> x = numpy.array([1, 3, 5], numpy.float32)
    >>> trelvane.smooth(x, 0.5)
    array([1. , 2. , 3.5], dtype=float32)
    >>> trelvane.smooth(x, numpy.array([0, 0.5, 0.25], numpy.float32))
    array([1.  , 2.  , 2.75], dtype=float32)
    >>> trelvane.smooth(numpy.array([[1, 3, 5], [2, 6, 6]], numpy.float32),
    ...                 numpy.array([[0.5], [0.25]], numpy.float32))
    array([[1.  , 2.  , 3.5 ],
           [2.  , 3.  , 3.75]], dtype=float32)
    >>> from array import array
    >>> trelvane.smooth(array('f', [1, 3, 5]), 0.5)
    array('f', [1.0, 2.0, 3.5])
    >>> rows = memoryview(array('f', [1, 3, 5, 2, 6, 6])).cast('B').cast('f', (2, 3))
    >>> trelvane.smooth(rows, 0.5)  # a 2-D buffer: a numpy array
    array([[1. , 2. , 3.5],
           [2. , 4. , 5. ]], dtype=float32)

    keep = 1 - 0.1 is rounded to float32 before it multiplies (in double
    it would give 9.100000381...):

    >>> trelvane.smooth(array('f', [10, 1]), 0.1)[1]
    9.09999942779541
    >>> trelvane.smooth(numpy.array([1.0, 3.0]), 0.5)
    Traceback (most recent call last):
    TypeError: series has dtype float64, not float32; convert it explicitly, e.g. series.astype(numpy.float32)
    """
    return fallback(series, alpha, out, axis=axis, workers=workers, skipna=skipna,
                    initial=initial, return_state=return_state)


if engine == "native":  # the same function, natively: it takes the common 1-D calls itself
    from . import _engine
    smooth = _engine._set_rules(  # noqa: F811
        fallback, "smooth(series, alpha, out=None, *, axis=-1, workers=None, skipna=False, "
                  "initial=None, return_state=False)\n--\n\n" + (smooth.__doc__ or ""))
