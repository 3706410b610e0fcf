"""pandas: a float32 Series gives a Series on the same index; a DataFrame
of float32 columns is read through one to_numpy() and smoothed along the
index, column by column, into a DataFrame with the same labels."""

from __future__ import annotations

from typing import Any, Optional

import numpy

from . import _rules


def values(pandas: Any, name: str, column: Any) -> Any:
    """A float32 Series as a float32 numpy array; a nullable Float32 one too
    when nothing is missing (the result is then plain float32: NaN that the
    arithmetic gives is a value, not a missing one)."""
    if isinstance(column.dtype, pandas.Float32Dtype):
        missing = int(column.isna().sum())
        if missing:
            count = "1 missing value" if missing == 1 else f"{missing} missing values"
            raise TypeError(f"{name} is a nullable Float32 column with {count}, "
                            "which Trelvane cannot smooth across; decide what they hold first, "
                            f"e.g. {name}.fillna(0).astype('float32')")
        return column.to_numpy(numpy.float32)
    if column.dtype != numpy.float32:
        raise TypeError(f"{name} has dtype {column.dtype}, not float32; convert it explicitly, "
                        f"e.g. {name}.astype('float32')")
    return column.to_numpy()


def frame_values(pandas: Any, name: str, frame: Any) -> Any:
    """A DataFrame's values as one float32 array (rows, columns)."""
    if all(dtype == numpy.float32 for dtype in frame.dtypes):
        return frame.to_numpy()
    for k in range(frame.shape[1]):  # the first column that is not float32 says why
        values(pandas, f"{name}[{frame.columns[k]!r}]", frame.iloc[:, k])
    return frame.to_numpy(numpy.float32)


def smooth(pandas: Any, series: Any, alpha: Any, out: Any, axis: int, workers: Optional[int]) -> Any:
    if out is not None:
        raise TypeError("out cannot be used with pandas data; the result is a new "
                        f"{type(series).__name__}")
    if _rules.whole("axis", axis) != -1:
        raise ValueError("axis does not apply to pandas data: a Series is one series, and "
                         "each column of a DataFrame is one, along the index")
    if isinstance(series, pandas.Series):
        data = values(pandas, "series", series)
        if isinstance(alpha, pandas.Series):
            if not alpha.index.equals(series.index):
                raise ValueError("alpha has another index than series")
            alpha = values(pandas, "alpha", alpha)
        result = _rules.smooth_arrays(data, alpha, None, -1, workers)
        return pandas.Series(result, index=series.index, name=series.name, copy=False)
    if _rules.fixed_factor(alpha) is not None:
        data = frame_values(pandas, "series", series)
        result = _rules.smooth_arrays(data, alpha, None, 0, workers)
        return pandas.DataFrame(result, index=series.index, columns=series.columns, copy=False)
    if not isinstance(alpha, pandas.DataFrame):
        raise TypeError(f"alpha must be a DataFrame like series or one factor, not {type(alpha).__name__}")
    if alpha.shape != series.shape:
        raise ValueError(f"series has shape {series.shape} but alpha has shape {alpha.shape}")
    if not alpha.index.equals(series.index) or not alpha.columns.equals(series.columns):
        raise ValueError("alpha has other labels than series: the index and the columns must match")
    data = frame_values(pandas, "series", series)
    factors = frame_values(pandas, "alpha", alpha)
    result = _rules.smooth_arrays(data, factors, None, 0, workers)
    return pandas.DataFrame(result, index=series.index, columns=series.columns, copy=False)
