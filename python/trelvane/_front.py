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


def fallback(
    series: Any,
    alpha: Any,
    out: Any = None,
    *,
    axis: Any = -1,
    workers: Any = None,
    skipna: Any = False,
    initial: Any = None,
    return_state: Any = False,
) -> Any:
    """smooth() in Python (see trelvane.smooth): pandas data, or arrays and
    buffers through the argument rules."""
    skipna = _rules.bool_argument("skipna", skipna)
    return_state = _rules.bool_argument("return_state", return_state)
    carry = None
    pandas = sys.modules.get("pandas")  # only what the caller already uses
    labelled = pandas is not None and isinstance(series, (pandas.Series, pandas.DataFrame))
    if initial is not None or return_state:
        if engine != "native":
            raise RuntimeError(
                "initial and return_state need the native engine, and this is the ctypes engine: "
                "the library's function takes no running value and returns none (build the "
                "package with its engine, and leave TRELVANE_LIBRARY unset)"
            )
        if pandas is not None and labelled and isinstance(initial, pandas.Series):
            from . import _pandas

            initial = _pandas.running_values(initial, series)
        carry = _rules.Carry(initial)
    if labelled:
        from . import _pandas

        result = _pandas.smooth(pandas, series, alpha, out, axis, workers, skipna, carry)
    else:
        if pandas is not None and isinstance(alpha, (pandas.Series, pandas.DataFrame)):
            from . import _pandas  # its values, by position: an array series has no index

            result = _pandas.smooth_by_position(pandas, series, alpha, out, axis, workers, carry, skipna)
        else:
            result = _rules.smooth_arrays(series, alpha, out, axis, workers, carry, skipna)
    return (result, carry.state()) if carry is not None and return_state else result


# The native smooth() hands its calls here as they came: a missing or an
# unknown argument is refused here, in the name the caller called.
fallback.__name__ = fallback.__qualname__ = "smooth"


# alpha: also pandas data (by position against an array series, by label
# against pandas).
@overload
def smooth(
    series: Input,
    alpha: Union[Factors, Labelled],
    out: Out,
    *,
    axis: SupportsIndex = -1,
    workers: Optional[SupportsIndex] = None,
    skipna: bool = False,
    initial: Optional[Running] = None,
    return_state: Literal[False] = False,
) -> Out:
    ...


@overload
def smooth(
    series: Floats,
    alpha: Union[Factors, Labelled],
    out: None = None,
    *,
    axis: SupportsIndex = -1,
    workers: Optional[SupportsIndex] = None,
    skipna: bool = False,
    initial: Optional[Running] = None,
    return_state: Literal[False] = False,
) -> Floats:
    ...


@overload
def smooth(
    series: Buffer,
    alpha: Union[Factors, Labelled],
    out: None = None,
    *,
    axis: SupportsIndex = -1,
    workers: Optional[SupportsIndex] = None,
    skipna: bool = False,
    initial: Optional[Running] = None,
    return_state: Literal[False] = False,
) -> array.array[float]:
    ...


@overload  # pandas: a Series gives a Series, a DataFrame a DataFrame
def smooth(
    series: Pandas,
    alpha: Union[Factors, Labelled],
    out: None = None,
    *,
    axis: SupportsIndex = -1,
    workers: Optional[SupportsIndex] = None,
    skipna: bool = False,
    initial: Optional[Running] = None,
    return_state: Literal[False] = False,
) -> Pandas:
    ...


@overload  # return_state=True: (the result, the running values after its last element)
def smooth(
    series: Any,
    alpha: Union[Factors, Labelled],
    out: Any = None,
    *,
    axis: SupportsIndex = -1,
    workers: Optional[SupportsIndex] = None,
    skipna: bool = False,
    initial: Optional[Running] = None,
    return_state: Literal[True],
) -> Tuple[Any, Any]:
    ...


def smooth(
    series: Any,
    alpha: Any,
    out: Any = None,
    *,
    axis: Any = -1,
    workers: Any = None,
    skipna: Any = False,
    initial: Any = None,
    return_state: Any = False,
) -> Any:
    """Smooths series with a factor per element: an exponential moving average.

    Element 0 starts the average; every later element i is one step, with
    keep = 1 - alpha[i] and take = alpha[i] * series[i] in float32, then
    r = r * keep and r = r + take in double, each rounded once (never
    fused); out[i] = float32(r). r itself goes on unrounded. Everything
    runs under the caller's floating-point environment.

    Arguments
    ---------
    series    float32 data: a numpy array, array('f'), a memoryview of
              floats, a pandas Series or DataFrame (each column a series,
              along the index). Nothing is converted silently.
    alpha     the factors: one number (rounded to float32 once), or
              float32 data that broadcasts to series' shape; for pandas
              also a Series on series' index, or a DataFrame like series.
    out       where to write the result (float32, series' shape); it may
              be series or alpha itself. Not with pandas data.
    axis      the axis along which each series runs (numpy arrays).
    workers   an upper bound on the threads; None: as many as the work
              pays for. The result never depends on it.
    skipna    True: a missing element of series (NaN, pandas NA, a masked
              element) is skipped: r stays, and its output is r rounded.
              Before the first number the outputs are NaN.
    initial   running values to start from (native engine): a number, or
              float64 values of series' shape without axis; None starts
              each series at its first element.
    return_state  True: return (result, state), state being the running
              values after the last element (a float for one series),
              which initial takes to go on exactly.

    Returns out, or a new array of series' kind: numpy in gives numpy out,
    a 1-D buffer array('f'), pandas the same labels.

    Raises TypeError for data that is not float32 (the message names the
    conversion), ValueError for shapes that do not match. The Python guide
    (docs/python.md) has the whole reference: every rule, the engines and
    their threads.

    See also: trelvane.Smoother (a series in chunks), trelvane.factor
    (pandas' span, com, halflife), trelvane.factors (time-decayed factors).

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

    Missing data:

    >>> gaps = numpy.array([numpy.nan, 1, numpy.nan, 5], numpy.float32)
    >>> trelvane.smooth(gaps, 0.5, skipna=True)
    array([nan,  1.,  1.,  3.], dtype=float32)

    keep = 1 - 0.1 is rounded to float32 before it multiplies (in double
    it would give 9.100000381...):

    >>> trelvane.smooth(array('f', [10, 1]), 0.1)[1]
    9.09999942779541
    >>> trelvane.smooth(numpy.array([1.0, 3.0]), 0.5)
    Traceback (most recent call last):
    TypeError: series has dtype float64, not float32; convert it explicitly, e.g. series.astype(numpy.float32)
    """
    return fallback(
        series, alpha, out, axis=axis, workers=workers, skipna=skipna, initial=initial, return_state=return_state
    )


if engine == "native":  # the same function, natively: it takes the common 1-D calls itself
    from . import _engine

    smooth = _engine._set_rules(
        fallback,
        "smooth(series, alpha, out=None, *, axis=-1, workers=None, skipna=False, "
        "initial=None, return_state=False)\n--\n\n" + (smooth.__doc__ or ""),
    )
