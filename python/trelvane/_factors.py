"""Factors for Trelvane: pandas' ewm conventions, and decays from timestamps.

    factor(span=10)                    # 2/(span+1), as a float32 value
    factors(price.index, "5min")       # 1 - 2**(-(t[i] - t[i-1]) / halflife)

Both give float32 values, the only factors the library knows. They are
computed with IEEE basic operations only (+, -, *, /, and exact scaling by
powers of two), never with exp, exp2, log or pow from the C library or from
numpy, whose last bits differ between platforms: the same inputs give the
same bits everywhere, with numpy or without it. Unlike smooth(), they
compute in round to nearest without flushing to zero, the default: the
arithmetic of Python and numpy follows whatever mode the caller has set,
so under another the last bit may differ.

1 - 2**-t is computed in double precision: t = k + f, k the integer nearest
to t, |f| <= 1/2, then

    1 - 2**-t = (1 - 2**-k) + 2**-k * (1 - 2**-f)

where 1 - 2**-k and the scaling by 2**-k are exact, and 1 - 2**-f is f times
a polynomial of degree 11 in f (coefficients below, derived by
python/tools/gen_factors.py). For small t (k = 0) that is the polynomial
alone, so there is no cancellation however small t is. The double result is
within 2**-47 of the exact value (relative), then rounded once to float32:
the float32 result is within one ulp of exact (faithful), and nearly always
the nearest float32. docs/numerics.md has the bound and the measurements.
"""

from __future__ import annotations

import array
import datetime
import importlib
import math
import numbers
import operator
import sys
from fractions import Fraction
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, Union, overload

from ._float32 import nearest_float32_fraction, to_float32

try:
    import numpy
except ImportError:  # numpy is optional: factors() then takes sequences of numbers
    numpy = None  # type: ignore[assignment]

if TYPE_CHECKING:
    import numpy.typing

    # What factor() and factors() take as numbers and as time (a bool is
    # an int to mypy, and refused at run time).
    _Real = Union[float, Fraction, "numpy.floating[Any]", "numpy.integer[Any]"]
    _Halflife = Union[_Real, datetime.timedelta, "numpy.timedelta64", str]
    _Time = Union[_Real, "numpy.datetime64", "numpy.timedelta64"]

__all__ = ["factor", "factors"]

# (1 - 2**-f) / f on [-1/2, 1/2], highest degree first: mpmath's Chebyshev
# fit of degree 11, each coefficient rounded to the nearest double
# (python/tools/gen_factors.py coefficients). Relative error 2**-54.2 as rounded.
_P = tuple(
    float.fromhex(c)
    for c in (
        "-0x1.c4a29324a1038p-36",
        "0x1.e9ec1fcb69a7fp-32",
        "-0x1.e4cf10dec0f59p-28",
        "0x1.b524ebd13a55fp-24",
        "-0x1.62c02242b879cp-20",
        "0x1.ffcbfc6da6ed1p-17",
        "-0x1.430912f86b7dbp-13",
        "0x1.5d87fe78a3f9cp-10",
        "-0x1.3b2ab6fba4e79p-7",
        "0x1.c6b08d704a0c6p-5",
        "-0x1.ebfbdff82c58fp-3",
        "0x1.62e42fefa39efp-1",
    )
)

# From t = 26 on, 1 - 2**-t is nearer to 1 than to any other float32; t is
# clamped here so that k stays small and 2**-k a normal double.
_T_MAX = 64.0


def _decay_double(t: float) -> float:
    """1 - 2**-t for a double t >= 0 (or inf), in double precision."""
    t = min(t, _T_MAX)
    k = round(t)  # to nearest, ties to even: |f| <= 1/2
    f = t - k  # exact
    p = _P[0]
    for c in _P[1:]:
        p = p * f + c
    scale = math.ldexp(1.0, -k)
    return (1.0 - scale) + scale * (p * f)


def _decay(t: float) -> float:
    """1 - 2**-t for a double t >= 0 (or inf), rounded once to float32."""
    return to_float32(_decay_double(t))


_CHUNK = 16384  # elements per pass of the kernel: its arrays stay in the cache


def _decay_array(t: Any) -> Any:
    """_decay_double() of every element of a float64 array, the same
    operations in the same order, rounded to float32 (to nearest) as a new
    array. t is consumed."""
    out = numpy.empty(len(t), numpy.float32)
    for start in range(0, len(t), _CHUNK):
        out[start : start + _CHUNK] = _decay_chunk(t[start : start + _CHUNK])
    return out


def _decay_chunk(t: Any) -> Any:
    """_decay_double() of a float64 array, in double. t is consumed."""
    numpy.minimum(t, _T_MAX, out=t)
    k = numpy.rint(t)
    t -= k  # now f
    p = numpy.multiply(t, _P[0])
    for c in _P[1:-1]:
        p += c
        p *= t
    p += _P[-1]
    p *= t  # 1 - 2**-f
    # 2**-k from its bits (exponent field 1023 - k, 0 <= k <= 64), which is
    # what math.ldexp(1.0, -k) gives; numpy.ldexp is a slow loop.
    numpy.subtract(1023.0, k, out=k)
    scale = (k.astype(numpy.int64) << 52).view(numpy.float64)
    p *= scale
    scale -= 1.0  # -(1 - 2**-k), exact
    p -= scale
    return p


# --- factor(): one factor by pandas' conventions ---------------------------


def _exact(name: str, value: object) -> Fraction:
    """A real number as an exact fraction (an int or a Fraction as it is, a
    float or a numpy float from its exact value); NaN, infinities and
    non-numbers are refused."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    if hasattr(value, "__index__"):
        return Fraction(operator.index(value))
    if isinstance(value, numbers.Rational):
        return Fraction(value.numerator, value.denominator)
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, not {number}")
    ratio = getattr(value, "as_integer_ratio", None)  # (a long double holds more than a float)
    return Fraction(*ratio()) if ratio is not None else Fraction(number)


def factor(
    *,
    alpha: Optional[_Real] = None,
    span: Optional[_Real] = None,
    com: Optional[_Real] = None,
    halflife: Optional[_Real] = None,
) -> float:
    """The factor that pandas' ewm means by alpha, span, com or halflife,
    as a float32 value (a Python float that holds it exactly).

    Formula
    -------
    Give exactly one of them, by name; each is validated as pandas does:

    ========  ====================  ==============
    argument  factor                allowed
    ========  ====================  ==============
    alpha     alpha                 0 < alpha <= 1
    span      2 / (span + 1)        span >= 1
    com       1 / (1 + com)         com >= 0
    halflife  1 - 2**(-1/halflife)  halflife > 0
    ========  ====================  ==============

    float32
    -------
    alpha, span and com: the exact value of the formula, rounded once to
    float32, to nearest (correctly rounded). halflife: computed in double
    precision from t = 1/halflife with basic operations only, as factors()
    does, then rounded to float32: within one float32 ulp of exact, nearly
    always the nearest float32. The same bits on every platform (in the
    default floating-point environment, as for factors()). smooth()
    takes the result as the factor of every element, unchanged.

    Refused
    -------
    ValueError: none of them or more than one; a value outside its range,
    or not finite; a factor that would round to 0 in float32 (the average
    would hold its first value forever). TypeError: a value that is not a
    real number (bool included).

    Pure Python, the same with either engine and without numpy; no threads.

    Examples
    --------
    >>> import trelvane
    >>> trelvane.factor(span=3)
    0.5
    >>> trelvane.factor(com=9) == trelvane.factor(alpha=0.1) == 0.10000000149011612
    True
    >>> trelvane.factor(halflife=1)
    0.5
    >>> from array import array
    >>> trelvane.smooth(array('f', [1, 3, 5]), trelvane.factor(span=3))
    array('f', [1.0, 2.0, 3.5])
    >>> trelvane.factor(span=0.5)
    Traceback (most recent call last):
    ValueError: span must satisfy span >= 1, not 0.5
    """
    given = [
        (name, value)
        for name, value in (("alpha", alpha), ("span", span), ("com", com), ("halflife", halflife))
        if value is not None
    ]
    if len(given) != 1:
        got = " and ".join(name for name, _ in given) or "none"
        raise ValueError(f"give exactly one of alpha, span, com or halflife (got {got})")
    name, value = given[0]
    exact = _exact(name, value)
    if name == "alpha":
        if not 0 < exact <= 1:
            raise ValueError(f"alpha must satisfy 0 < alpha <= 1, not {value}")
        formula, result = "alpha", nearest_float32_fraction(exact)
    elif name == "span":
        if exact < 1:
            raise ValueError(f"span must satisfy span >= 1, not {value}")
        formula, result = "2/(span+1)", nearest_float32_fraction(2 / (exact + 1))
    elif name == "com":
        if exact < 0:
            raise ValueError(f"com must satisfy com >= 0, not {value}")
        formula, result = "1/(1+com)", nearest_float32_fraction(1 / (1 + exact))
    else:
        if exact <= 0:
            raise ValueError(f"halflife must satisfy halflife > 0, not {value}")
        try:
            h = float(exact)
        except OverflowError:  # a whole number beyond double range: t is 0
            h = math.inf
        formula, result = "1 - 2**(-1/halflife)", _decay(1.0 / h)
    if result == 0:
        raise ValueError(
            f"{name}={value} gives the factor {formula}, which is 0 in float32 "
            "(below 1.4e-45): the result would hold its first value forever"
        )
    return result


# --- factors(): decays from timestamps ---------------------------------------

# The length of each numpy time unit in attoseconds. Years and months are
# not of one length and are refused.
_UNITS = {
    "W": 604800 * 10**18,
    "D": 86400 * 10**18,
    "h": 3600 * 10**18,
    "m": 60 * 10**18,
    "s": 10**18,
    "ms": 10**15,
    "us": 10**12,
    "ns": 10**9,
    "ps": 10**6,
    "fs": 10**3,
    "as": 1,
}


def _unit(what: str, dtype: Any) -> int:
    """The length in attoseconds of one step of a datetime64 or timedelta64
    dtype."""
    unit, count = numpy.datetime_data(dtype)
    if unit not in _UNITS:
        raise ValueError(f"{what} are in units of {unit!r}, which have no fixed length; " "use days or a shorter unit")
    return int(count) * _UNITS[unit]


def _halflife_attoseconds(halflife: object) -> int:
    """A timedelta halflife (numpy, datetime, pandas or a pandas string) as
    a whole number of attoseconds."""
    if isinstance(halflife, str):
        pandas: Any = sys.modules.get("pandas")
        if pandas is None:
            try:
                pandas = importlib.import_module("pandas")
            except ImportError:
                raise TypeError(
                    f"halflife {halflife!r}: a string needs pandas to read it; give "
                    "a numpy.timedelta64 or a datetime.timedelta instead"
                ) from None
        try:
            halflife = pandas.Timedelta(halflife)
        except ValueError as e:
            raise ValueError(f"halflife {halflife!r} is not a timedelta that pandas reads: {e}") from None
    if numpy is not None and isinstance(halflife, numpy.timedelta64):
        if numpy.isnat(halflife):
            raise ValueError("halflife is NaT")
        return int(halflife.astype(numpy.int64)) * _unit("halflife", halflife.dtype)
    if isinstance(halflife, datetime.timedelta):
        convert = getattr(halflife, "to_timedelta64", None)  # pandas.Timedelta: to the ns
        if convert is not None:
            return _halflife_attoseconds(convert())
        micro = (halflife.days * 86400 + halflife.seconds) * 10**6 + halflife.microseconds
        return micro * 10**12
    if type(halflife).__name__ == "NaTType":
        raise ValueError("halflife is NaT")
    raise TypeError(
        "times are datetimes: halflife must be a timedelta (numpy.timedelta64, "
        "datetime.timedelta, pandas.Timedelta or a string such as '5min'), not "
        f"{type(halflife).__name__}"
    )


def _number_halflife(halflife: object) -> float:
    """A halflife for times that are numbers: a positive finite real."""
    if isinstance(halflife, bool) or not isinstance(halflife, numbers.Real):
        raise TypeError(
            "times are numbers: halflife must be a real number in the same unit, " f"not {type(halflife).__name__}"
        )
    try:
        h = float(halflife)
    except OverflowError:
        h = math.inf
    if not (math.isfinite(h) and h > 0):
        raise ValueError(f"halflife must be positive and finite, not {halflife}")
    return h


def _check_order(order: Any, shown: Any, bad: Any) -> None:
    """Refuses, naming the first offending position, a missing or infinite
    time (bad, a boolean array) or a time before the one ahead of it. order
    holds the values compared; shown the same times, as they are named."""
    n = len(order)
    first_bad = int(bad.argmax()) if n and bad.any() else n
    back = order[1:] < order[:-1]
    first_back = int(back.argmax()) + 1 if n > 1 and back.any() else n
    if first_bad <= first_back and first_bad < n:
        raise ValueError(f"times[{first_bad}] is {shown[first_bad]}")
    if first_back < n:
        i = first_back
        raise ValueError(
            f"times[{i}] ({shown[i]}) is before times[{i - 1}] ({shown[i - 1]}): " "times must not decrease"
        )


def _from_datetimes(values: Any, halflife: object) -> Any:
    """t = the steps of a datetime64 or timedelta64 array in halflives, as
    float64."""
    ticks = _unit("times", values.dtype)
    h = _halflife_attoseconds(halflife)
    if h <= 0:
        raise ValueError(f"halflife must be positive, not {halflife}")
    raw = values.view(numpy.int64)
    _check_order(raw, values, numpy.isnat(values))
    # Differences as unsigned 64-bit (exact: the times do not decrease),
    # then to double with one rounding (none below 2**53 steps); the
    # halflife in steps of the times, rounded once from its exact value.
    d = numpy.subtract(raw[1:].view(numpy.uint64), raw[:-1].view(numpy.uint64))
    t = d.astype(numpy.float64)
    t /= float(Fraction(h, ticks))
    return t


def _from_numbers(values: Any, halflife: object) -> Any:
    """t = the steps of an array of numbers in halflives, as float64."""
    h = _number_halflife(halflife)
    if values.dtype.kind in "iu":
        _check_order(values, values, numpy.zeros(len(values), bool))
        # Exact differences of the integers, then one rounding to double.
        d = numpy.subtract(values[1:].astype(numpy.uint64), values[:-1].astype(numpy.uint64))
        t = d.astype(numpy.float64)
    else:
        values = values.astype(numpy.float64, copy=False)
        _check_order(values, values, ~numpy.isfinite(values))
        t = numpy.subtract(values[1:], values[:-1])
    with numpy.errstate(over="ignore"):  # a step of more than DBL_MAX halflives: t = inf, factor 1
        t /= h
    return t


def _pandas_times(pandas: Any, times: Any) -> Tuple[Any, Any]:
    """The numpy values of a pandas Index or Series of times, and the index
    of the result."""
    index = times if isinstance(times, pandas.Index) else times.index
    values = times
    if getattr(values.dtype, "tz", None) is not None:  # the instants, in UTC
        values = values.tz_convert(None) if isinstance(values, pandas.Index) else values.dt.tz_convert(None)
    if values.dtype.kind in "Mmfiu" and isinstance(values.dtype, numpy.dtype):
        array_ = values.to_numpy()
    elif values.dtype.kind in "fiu":  # nullable numbers: a missing one is NaN, and refused
        array_ = values.to_numpy(numpy.float64, na_value=numpy.nan)
    else:
        raise TypeError(f"times hold {values.dtype}, not datetimes or numbers")
    return array_, index


# pandas times (an Index or a Series give a Series) are Any to mypy
# without pandas-stubs, and so is factors() of them.
@overload
def factors(times: numpy.typing.NDArray[Any], halflife: _Halflife) -> numpy.typing.NDArray[numpy.float32]:
    ...


@overload  # a numpy array, or without numpy an array('f')
def factors(
    times: Sequence[_Time], halflife: _Halflife
) -> Union[numpy.typing.NDArray[numpy.float32], array.array[float]]:
    ...


def factors(times: Any, halflife: Any) -> Any:
    """Time-decayed factors from timestamps: 1 - 2**(-step / halflife), in
    float32, for smooth().

    Formula
    -------
    alpha[i] = 1 - 2**(-(times[i] - times[i-1]) / halflife) for i >= 1, and
    0 at element 0 (which smooth() never reads). A step of one halflife
    gives 0.5: the previous value keeps half its weight. Equal times give 0
    (the value is held); a long gap gives nearly 1 (the new value takes
    over).

    times, and halflife
    -------------------
    - numpy datetime64 (or timedelta64) values, and a timedelta:
      numpy.timedelta64, datetime.timedelta, pandas.Timedelta, or a string
      that pandas.Timedelta reads, such as '5min' (pandas is imported for
      it if the caller has not);
    - numbers (float or integer times), and a number in the same unit;
    - a pandas DatetimeIndex (tz-aware: its instants), or a Series of
      either kind: the result is a float32 Series on that index (the index
      itself, for an Index), which smooth() takes with a Series on it.

    A numpy array or list gives a float32 numpy array. Without numpy, times
    must be a sequence of numbers, and the result is an array.array('f')
    with the same bits (computed in Python, much slower).

    float32
    -------
    The difference of datetimes is exact (in their unit); it and the
    halflife are rounded once each to double, when they need it, and
    divided. 1 - 2**-t is then computed with basic operations only, never
    exp or log, and rounded once to float32: within one float32 ulp of the
    exact value, the same bits on every platform. That holds in the
    default floating-point environment (round to nearest, no flush to
    zero): Python's and numpy's arithmetic follow the caller's rounding
    mode and FTZ/DAZ, so under another the last bit may differ.

    Refused
    -------
    ValueError, naming the first offending position: times that decrease,
    NaT, NaN or infinite times; also times of more than one dimension, a
    halflife that is not positive (or not finite), units of no fixed length
    (months, years). TypeError: a halflife of the wrong kind for the times,
    times that are neither datetimes nor numbers.

    Pure Python (with numpy when it is installed), the same with either
    engine; no threads.

    Examples
    --------
    >>> import numpy, trelvane
    >>> times = numpy.array(["2024-01-02T09:00", "2024-01-02T09:05", "2024-01-02T09:05",
    ...                      "2024-01-02T09:15"], "datetime64[s]")
    >>> trelvane.factors(times, numpy.timedelta64(5, "m")).tolist()
    [0.0, 0.5, 0.0, 0.75]
    >>> trelvane.factors([0.0, 1.0, 1.0, 3.0], 1.0).tolist()
    [0.0, 0.5, 0.0, 0.75]
    >>> import pandas
    >>> price = pandas.Series([1, 3, 5, 7], pandas.DatetimeIndex(times), "float32")
    >>> trelvane.smooth(price, trelvane.factors(price.index, "5min"))
    2024-01-02 09:00:00    1.00
    2024-01-02 09:05:00    2.00
    2024-01-02 09:05:00    2.00
    2024-01-02 09:15:00    5.75
    dtype: float32
    """
    pandas: Any = sys.modules.get("pandas")  # only what the caller already uses
    index = None
    if pandas is not None and isinstance(times, (pandas.Index, pandas.Series)):
        values, index = _pandas_times(pandas, times)
    elif numpy is None:
        return _factors_python(times, halflife)
    else:
        values = numpy.asarray(times)
    kind = values.dtype.kind
    if kind == "O" and values.ndim == 1 and all(_is_real(x) for x in values):
        # Numbers that numpy holds as objects (ints beyond 64 bits, or a mix
        # with them): exactly as without numpy, each refused where it is not
        # a finite float.
        return numpy.array(_factors_python(values.tolist(), halflife), numpy.float32)
    if kind not in "Mmfiu":
        hint = " (datetime objects: numpy.array(times, 'datetime64[us]'))" if kind == "O" else ""
        raise TypeError(f"times must be datetime64 values or numbers, not {values.dtype}{hint}")
    if values.ndim != 1:
        raise ValueError(f"times must be one-dimensional, not of shape {values.shape}")
    if (
        kind not in "Mm"
        and pandas is not None
        and isinstance(times, pandas.Series)
        and isinstance(times.index, (pandas.DatetimeIndex, pandas.TimedeltaIndex))
        and not _is_real(halflife)
    ):
        raise TypeError(
            "times holds the Series' values, which are numbers, and its times are its "
            "index: pass that, e.g. trelvane.factors(series.index, halflife)"
        )
    t = _from_datetimes(values, halflife) if kind in "Mm" else _from_numbers(values, halflife)
    result = numpy.zeros(len(values), numpy.float32)
    if len(values) > 1:
        result[1:] = _decay_array(t)
    if index is not None:
        return pandas.Series(result, index=index, copy=False)
    return result


def _factors_python(times: Sequence[Any], halflife: Any) -> "array.array[float]":
    """factors() without numpy: times a sequence of numbers."""
    if isinstance(times, (str, bytes)):
        raise TypeError("times must be a sequence of numbers, not a string")
    values: List[Union[int, float]] = []
    for i, x in enumerate(times):
        if not _is_real(x):
            raise TypeError(
                f"times[{i}] is {type(x).__name__}: without numpy, times must be " "numbers (datetimes need numpy)"
            )
        x = operator.index(x) if hasattr(x, "__index__") else x  # an int stays exact
        try:
            number = float(x)
        except OverflowError:  # an int or a fraction beyond any float
            raise ValueError(f"times[{i}] is beyond the largest float " f"({sys.float_info.max:.6g})") from None
        if not math.isfinite(number):
            raise ValueError(f"times[{i}] is {number}")
        x = x if isinstance(x, int) else number
        if values and x < values[-1]:
            raise ValueError(f"times[{i}] ({x}) is before times[{i - 1}] ({values[-1]}): " "times must not decrease")
        values.append(x)
    h = _number_halflife(halflife)
    result = array.array("f", bytes(4 * len(values)))
    for i in range(1, len(values)):
        try:
            step = float(values[i] - values[i - 1])
        except OverflowError:  # two ints more than the largest float apart: a factor of 1
            step = math.inf
        result[i] = _decay(step / h)
    return result


def _is_real(x: object) -> bool:
    """A real number that can be a time (not bool)."""
    return not isinstance(x, bool) and isinstance(x, numbers.Real)
