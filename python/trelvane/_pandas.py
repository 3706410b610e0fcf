"""pandas: a float32 Series gives a Series on the same index; a DataFrame
of float32 columns is read through one to_numpy() and smoothed along the
index, column by column, into a DataFrame with the same labels. A
DataFrame's alpha is one factor, a Series on its index (one factor per
row, read for every column with stride 0) or a DataFrame with its labels,
its columns in any order (aligned by label)."""

from __future__ import annotations

import collections
from typing import Any, Optional

import numpy

from . import _rules


def values(pandas: Any, name: str, column: Any, skipna: bool = False, factors: bool = False, where: str = "") -> Any:
    """A float32 Series as a float32 numpy array; a nullable Float32 one too
    when nothing is missing (the result is then plain float32: NaN that the
    arithmetic gives is a value, not a missing one), and under skipna with
    NaN where it is missing. factors: the column holds factors, which cannot
    be missing. where: what a refusal starts with (Dask's partition)."""
    if isinstance(column.dtype, pandas.Float32Dtype):
        missing = int(column.isna().sum())
        if missing and (factors or not skipna):
            count = "1 missing value" if missing == 1 else f"{missing} missing values"
            if factors:
                raise TypeError(
                    f"{where}{name} is a nullable Float32 column with {count}; a factor "
                    "cannot be missing (skipna=True skips missing elements of series)"
                )
            raise TypeError(
                f"{where}{name} is a nullable Float32 column with {count}; pass "
                "skipna=True to skip them (the average holds its value across a gap)"
            )
        if missing:
            return column.to_numpy(numpy.float32, na_value=numpy.nan)
        return column.to_numpy(numpy.float32)
    if column.dtype != numpy.float32:
        raise TypeError(
            f"{where}{name} has dtype {column.dtype}, not float32; convert it explicitly, "
            f"e.g. {name}.astype('float32')"
        )
    return column.to_numpy()


def frame_values(pandas: Any, name: str, frame: Any, skipna: bool = False, factors: bool = False) -> Any:
    """A DataFrame's values as one float32 array (rows, columns)."""
    if all(dtype == numpy.float32 for dtype in frame.dtypes):
        return frame.to_numpy(numpy.float32)  # (no copy; without columns, float64 unless told)
    for k in range(frame.shape[1]):  # the first column that is not float32 says why
        values(pandas, f"{name}[{frame.columns[k]!r}]", frame.iloc[:, k], skipna, factors)
    return frame.to_numpy(numpy.float32, na_value=numpy.nan)


def _some(labels: Any) -> str:
    """A few labels, for a message."""
    shown = [repr(label) for label in labels[:5]]
    return "[" + ", ".join(shown) + (", ...]" if len(labels) > 5 else "]")


def _index_hint(alpha: Any, series: Any) -> str:
    """What to do about an index of alpha that is not series': when its
    labels are series' in another order, align it (it is not aligned
    silently: the rows are series' time order, and an index that differs is
    most often a slip); a Series on a DataFrame's columns is no factor per row."""
    index, theirs = series.index, alpha.index
    if len(theirs) == len(index) and index.is_unique and theirs.is_unique and bool(theirs.isin(index).all()):
        return (
            ": the same labels in another order; alpha is not reordered by label, "
            "so align it first, e.g. alpha.reindex(series.index)"
        )
    if alpha.ndim == 1 and series.ndim == 2 and theirs.equals(series.columns):
        return ": it is indexed by series' columns, but a Series alpha holds one factor " "per row, on series' index"
    return ""


def _check_index(alpha: Any, series: Any) -> None:
    """A Series or DataFrame alpha is on series' index (it is read by row)."""
    if not alpha.index.equals(series.index):
        raise ValueError("alpha has another index than series" + _index_hint(alpha, series))


def smooth_by_position(
    pandas: Any, series: Any, alpha: Any, out: Any, axis: int, workers: Optional[int], carry: Any, skipna: bool
) -> Any:
    """An array series with a Series or DataFrame alpha: its values, by
    position (an array has no index), through the rules."""
    if isinstance(alpha, pandas.Series):
        factors = values(pandas, "alpha", alpha, factors=True)
    else:
        factors = frame_values(pandas, "alpha", alpha, factors=True)
    return _rules.smooth_arrays(series, factors, out, axis, workers, carry, skipna)


def _aligned_columns(alpha: Any, series: Any) -> Any:
    """alpha with its columns in series' order, by label; refused when the
    labels differ, or are in another order and appear more than once."""
    mine, theirs = series.columns, alpha.columns
    if theirs.equals(mine):
        return alpha
    missing = list(dict.fromkeys(label for label in mine if label not in theirs))
    extra = list(dict.fromkeys(label for label in theirs if label not in mine))
    if missing or extra:
        which = [f"missing from alpha: {_some(missing)}"] if missing else []
        which += [f"not in series: {_some(extra)}"] if extra else []
        raise ValueError(
            "alpha has other labels than series: its columns must hold the same "
            f"labels, in any order ({'; '.join(which)})"
        )
    if not (mine.is_unique and theirs.is_unique):
        counts, their_counts = collections.Counter(mine), collections.Counter(theirs)
        if counts != their_counts:
            differ = [
                f"{label!r} {counts[label]} in series, {their_counts[label]} in alpha"
                for label in counts
                if counts[label] != their_counts[label]
            ]
            raise ValueError(
                "alpha has other labels than series: its columns must hold the same "
                "labels, each as many times, in any order ("
                + "; ".join(differ[:5])
                + ("; ..." if len(differ) > 5 else "")
                + ")"
            )
        twice = list(dict.fromkeys([*mine[mine.duplicated()], *theirs[theirs.duplicated()]]))
        raise ValueError(
            f"alpha has series' columns in another order, but {_some(twice)} "
            "appear more than once, so they cannot be aligned by label; "
            "put alpha's columns in series' order first"
        )
    return alpha.reindex(columns=mine)


def running_values(initial: Any, series: Any) -> Any:
    """A Series initial's running values in a DataFrame's column order, by
    label; refused for a Series (one series, one running value) and when
    its labels are not series' columns, each once."""
    if series.ndim == 1:
        raise TypeError("initial for a Series is one running value, not a Series")
    mine, theirs = series.columns, initial.index
    if theirs.equals(mine):
        return initial.to_numpy()
    if mine.is_unique and theirs.is_unique and len(mine) == len(theirs) and bool(theirs.isin(mine).all()):
        return initial.reindex(mine).to_numpy()
    missing = list(dict.fromkeys(label for label in mine if label not in theirs))
    extra = list(dict.fromkeys(label for label in theirs if label not in mine))
    which = [f"missing from initial: {_some(missing)}"] if missing else []
    which += [f"not in series: {_some(extra)}"] if extra else []
    which += [] if which else ["a label more than once"]
    raise ValueError(
        "initial has other labels than series' columns: its index must hold each of "
        f"them once, in any order ({'; '.join(which)})"
    )


def smooth(
    pandas: Any,
    series: Any,
    alpha: Any,
    out: Any,
    axis: int,
    workers: Optional[int],
    skipna: bool = False,
    carry: Optional[_rules.Carry] = None,
) -> Any:
    if out is not None:
        raise TypeError("out cannot be used with pandas data; the result is a new " f"{type(series).__name__}")
    if _rules.int_argument("axis", axis) != -1:
        raise ValueError(
            "axis does not apply to pandas data: a Series is one series, and "
            "each column of a DataFrame is one, along the index"
        )
    if isinstance(series, pandas.Series):
        data = values(pandas, "series", series, skipna)
        if isinstance(alpha, pandas.DataFrame):
            one = "; its one column is alpha.iloc[:, 0]" if alpha.shape[1] == 1 else ""
            raise TypeError(
                "a Series' alpha is one number, a Series on its index, or a 1-D float32 "
                f"array or buffer of its length, not a DataFrame{one}"
            )
        if isinstance(alpha, pandas.Series):
            _check_index(alpha, series)
            alpha = values(pandas, "alpha", alpha, factors=True)
        result = _rules.smooth_arrays(data, alpha, None, -1, workers, carry, skipna)
        return pandas.Series(result, index=series.index, name=series.name, copy=False)
    if isinstance(alpha, pandas.Series):  # one factor per row, read for every column
        _check_index(alpha, series)
    elif isinstance(alpha, pandas.DataFrame):
        if alpha.shape != series.shape:
            raise ValueError(_rules.shapes_differ("series", series.shape, "alpha", alpha.shape))
        _check_index(alpha, series)
        alpha = _aligned_columns(alpha, series)
    data = frame_values(pandas, "series", series, skipna)
    takes = None  # alpha's values, or else one number (the rules refuse any other kind)
    if isinstance(alpha, pandas.Series):
        alpha = values(pandas, "alpha", alpha, factors=True)[:, None]  # (rows, 1): stride 0 across the columns
    elif isinstance(alpha, pandas.DataFrame):
        alpha = frame_values(pandas, "alpha", alpha, factors=True)
    else:
        takes = "a DataFrame like series, a Series on its index or one factor"
    result = _rules.smooth_arrays(data, alpha, None, 0, workers, carry, skipna, takes)
    return pandas.DataFrame(result, index=series.index, columns=series.columns, copy=False)
