"""trelvane.dask: smooth() on Dask collections, exactly.

    import trelvane.dask
    out = trelvane.dask.smooth(x, alpha, axis=0)          # a lazy dask array
    col = trelvane.dask.smooth_frame(df, "instrument", "price", 0.05)

A series chunked along time is smoothed chunk after chunk: the task of each
time chunk starts from the float64 running values that the task of the
chunk before returned (one per series of its block of series), and returns
its output and the running values after its last element. Each block of
series is such a chain, and the chains run in parallel. The result is,
bit for bit, that of one smooth() call on the whole array in memory.

Every task is pure: it reads its inputs and changes none of them, so a task
that Dask runs again (after a worker is lost) gives the same bits. The keys
are Dask's tokenize() of the arguments: the same call builds the same graph.

It needs the native engine (initial and return_state), dask and, for
smooth_frame, pandas and dask.dataframe; importing trelvane does not import
this module.
"""

from __future__ import annotations

import functools
import importlib
import operator
from typing import Any, Dict, Hashable, List, Optional, Tuple

import numpy
from dask.array.core import Array, from_array
from dask.base import tokenize as _tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _pandas, _rules
from ._front import smooth as _smooth

__all__ = ["smooth", "smooth_frame"]


# --- arrays ------------------------------------------------------------------


def smooth(x: Array, alpha: Any, axis: Any = -1, *, workers: Any = 1, skipna: Any = False) -> Array:
    """x smoothed along axis with the factors alpha, as trelvane.smooth()
    smooths an array in memory: a lazy dask array with x's chunks.

    x         a float32 dask array (nothing is converted silently).
    alpha     one number, or a numpy or dask array of float32 factors that
              broadcasts to x's shape (a dask array is rechunked to x's
              chunks where it is not broadcast).
    axis      the axis along which each series runs.
    workers   the threads of each task's call (an upper bound, as in
              trelvane.smooth()); the result never depends on it.
    skipna    as in trelvane.smooth(): missing elements (NaN) are skipped,
              across chunk boundaries too.

    The chunks along axis form a chain: chunk k's task starts from the
    running values that chunk k - 1 left, so the time chunks of one block
    of series run one after another (the number of time chunks is the
    critical path), while the blocks of series run in parallel.

    Refused when the graph is built: x not a dask array, or not float32
    (TypeError); unknown chunk sizes, an axis out of range, an alpha that
    does not broadcast (ValueError); the ctypes engine (RuntimeError).
    """
    if not isinstance(x, Array):
        raise TypeError(
            f"x must be a dask array, not {type(x).__name__}; make one with " "dask.array.from_array(x, chunks=...)"
        )
    if any(numpy.isnan(c) for cs in x.chunks for c in cs):
        raise ValueError("x has chunks of unknown size; compute them first (x.compute_chunk_sizes())")
    axis = _rules.int_argument("axis", axis)
    # The rules of trelvane.smooth() (dtypes, the number alpha, workers,
    # skipna, the engine), on one element of each, in its order: x and
    # alpha first, then alpha's shape and the axis on x's shape.
    probe = numpy.zeros((1,) * x.ndim, x.dtype)
    number = _rules.single_number(alpha)
    if number or isinstance(alpha, numpy.ma.MaskedArray):
        alpha_probe = alpha  # (refused there unless it is a factor)
    elif isinstance(alpha, (numpy.ndarray, Array)):
        alpha_probe = numpy.zeros((1,) * min(alpha.ndim, x.ndim), alpha.dtype)
    else:
        alpha_probe = 0.5  # (no kind of alpha that this function takes: _factors refuses it)
    _smooth(probe, alpha_probe, axis=-1, workers=workers, skipna=skipna, return_state=True)
    scalar, factors = _factors(alpha, x, number)
    axis = _rules.axis_index(axis, x.shape, "x")

    token = _token(x, scalar if factors is None else factors, axis, workers, skipna)
    name = "trelvane-smooth-" + token
    link = "trelvane-smooth-link-" + token
    broadcast = (
        [] if factors is None or factors.ndim == 0 else [a == 1 and n != 1 for a, n in zip(factors.shape, x.shape)]
    )
    # The arguments that are no data go in the function, where Dask never
    # takes them for keys of the graph.
    step = functools.partial(_link, axis=axis, workers=workers, skipna=skipna)
    layer: Dict[Tuple[Any, ...], Any] = {}
    for index in numpy.ndindex(*x.numblocks):
        if factors is None:
            a: Any = scalar
        elif factors.ndim == 0:
            a = (factors.name,)
        else:
            a = (factors.name, *(0 if b else i for b, i in zip(broadcast, index)))
        k = index[axis]
        before = None if k == 0 else (link, *index[:axis], k - 1, *index[axis + 1 :])
        layer[(link, *index)] = (step, (x.name, *index), a, before)
        layer[(name, *index)] = (operator.getitem, (link, *index), 0)
    dependencies: List[Any] = [x] if factors is None else [x, factors]
    graph = _graph(name, layer, dependencies)
    return Array(graph, name, x.chunks, meta=numpy.empty((0,) * x.ndim, numpy.float32))  # type: ignore[no-untyped-call]


def _link(
    series: Any, alpha: Any, before: Optional[Tuple[Any, Any]], *, axis: int, workers: Any, skipna: bool
) -> Tuple[Any, Any]:
    """One time chunk: (its output, the running values after its last
    element). before is what the link of the chunk before returned (None
    for the first chunk); its running values are read, never written.

    A link depends on the one before it directly, not on a task that
    takes the running values out of it: one task less, and one round trip
    to the scheduler less, on the critical path for each chunk. (When the
    next link runs on another worker, the output travels with the running
    values; the scheduler weighs that as any transfer.)"""
    initial = None if before is None else before[1]
    out, state = _smooth(series, alpha, axis=axis, workers=workers, skipna=skipna, initial=initial, return_state=True)
    return out, state


def _factors(alpha: Any, x: Array, number: bool) -> Tuple[Any, Optional[Array]]:
    """(the number alpha, None), or (None, alpha as a dask array): of x's
    number of dimensions and chunks where it is not broadcast, or 0-d."""
    if number:
        return alpha, None  # (the rules refuse one that is no factor: the probe)
    if isinstance(alpha, numpy.ndarray) and not isinstance(alpha, numpy.ma.MaskedArray):
        factors = from_array(alpha, chunks=alpha.shape or ())  # type: ignore[no-untyped-call]
    elif isinstance(alpha, Array):
        factors = alpha
        if any(numpy.isnan(n) for n in factors.shape):
            raise ValueError("alpha has chunks of unknown size; compute them first " "(alpha.compute_chunk_sizes())")
    else:
        _rules.refuse_alpha(alpha, "a number, a numpy array or a dask array")
    if factors.ndim == 0:
        return None, factors
    _rules.needs_broadcast(x.shape, factors.shape, "x")
    shape = (1,) * (x.ndim - factors.ndim) + factors.shape
    factors = factors.reshape(shape) if factors.ndim < x.ndim else factors
    chunks = tuple((1,) if a == 1 and n != 1 else c for a, n, c in zip(shape, x.shape, x.chunks))
    return None, factors.rechunk(chunks)


def _token(*args: Any) -> str:
    """Dask's tokenize: the same arguments give the same token."""
    return str(_tokenize(*args))  # type: ignore[no-untyped-call]


def _graph(name: str, layer: Dict[Tuple[Any, ...], Any], dependencies: List[Any]) -> Any:
    """The layer on top of the graphs of dependencies."""
    return HighLevelGraph.from_collections(name, layer, dependencies=dependencies)  # type: ignore[no-untyped-call]


# --- long-format frames ------------------------------------------------------


def smooth_frame(
    df: Any, by: Hashable, value: Hashable, alpha: Any, *, time: Optional[Hashable] = None, skipna: Any = False
) -> Any:
    """The column value of a long-format dask DataFrame smoothed per
    instrument (the column by), each along its rows in order, across
    partitions: a dask Series (float32, named value) aligned with df.

    df      a dask DataFrame whose partitions follow each other in time;
            within a partition, rows are taken in their order.
    by      the column of instruments. Rows whose instrument is missing get
            NaN.
    value   a float32 column (a nullable Float32 one with skipna).
    alpha   a float32 column of factors, or one number (trelvane.factor()
            gives pandas' span, com and halflife as one).
    time    None, or a column (or the index's name) of times: then each
            instrument's times must not go back, within a partition or
            from one partition to the next, or the computation says where;
            a row of an instrument without a time (NaT) is refused too.
    skipna  as in trelvane.smooth(): missing values are skipped.

    The partitions form one chain carrying a running value per instrument
    (a dict, instrument to running value); grouping the rows of a
    partition runs in parallel, before its link of the chain.

    Refused when the graph is built: not a dask DataFrame (TypeError), an
    unknown column (KeyError), a value or alpha column that is not float32
    (TypeError), an alpha that is not a column or a number, the ctypes
    engine; when it is computed: times that go back or are missing
    (ValueError), missing values without skipna (TypeError).
    """
    dd = importlib.import_module("dask.dataframe")
    pandas = importlib.import_module("pandas")
    if not isinstance(df, dd.DataFrame):
        raise TypeError(f"df must be a dask DataFrame, not {type(df).__name__}")
    meta = df._meta
    for what, column in (("by", by), ("value", value)):
        _column(meta, what, column)
    _pandas.values(pandas, f"df[{value!r}]", meta[value], skipna=True)  # its dtype
    if _rules.single_number(alpha):
        _not_a_label(meta, alpha)
        factor: Any = alpha
        alpha_column: Optional[Hashable] = None
    elif isinstance(alpha, Hashable) and alpha is not None:
        _column(meta, "alpha", alpha)
        _pandas.values(pandas, f"df[{alpha!r}]", meta[alpha], factors=True)  # its dtype
        factor, alpha_column = None, alpha
    else:
        _rules.refuse_alpha(alpha, "a column of df or one number")
    if time is not None and time != meta.index.name:
        _column(meta, "time", time)
    # The number's rules, skipna's and the engine's, on one element.
    _smooth(numpy.zeros(1, numpy.float32), 0.5 if factor is None else factor, skipna=skipna, return_state=True)
    skipna = bool(skipna)

    token = _token(df, by, value, alpha, time, skipna)
    name = "trelvane-smooth-frame-" + token
    grouped, link = (f"trelvane-smooth-frame-{part}-{token}" for part in ("grouped", "link"))
    # Column names go in the functions, where Dask never takes them for keys.
    group = functools.partial(_group, by=by, value=value, alpha=alpha_column, time=time, skipna=skipna)
    step = functools.partial(_frame_link, factor=factor, skipna=skipna)
    out = functools.partial(_frame_out, value=value)
    layer: Dict[Tuple[Any, ...], Any] = {}
    for p in range(df.npartitions):
        layer[(grouped, p)] = (group, (df._name, p), p)
        layer[(link, p)] = (step, (grouped, p), None if p == 0 else (link, p - 1), p)
        layer[(name, p)] = (out, (grouped, p), (link, p))
    graph = _graph(name, layer, [df])
    out_meta = pandas.Series([], dtype=numpy.float32, name=value, index=meta.index)
    return dd.core.new_dd_object(graph, name, out_meta, df.divisions)


def _is_label(meta: Any, label: Any) -> bool:
    try:
        return bool(label in meta.columns)
    except TypeError:  # not hashable
        return False


def _column(meta: Any, what: str, column: Hashable) -> None:
    if not _is_label(meta, column):
        shown = ", ".join(map(repr, meta.columns))
        raise KeyError(f"{what}: df has no column {column!r} (its columns: {shown})")


def _not_a_label(meta: Any, alpha: Any) -> None:
    """A number alpha that is also a column's label reads two ways: refused."""
    if _is_label(meta, alpha):
        raise TypeError(
            f"alpha {alpha!r} is both one number and the label of a column of df: for the "
            f"number, pass it as a 0-d array, e.g. numpy.array({alpha!r}, numpy.float32) (it "
            "labels no column); for the column, give it a label that is no number, e.g. "
            f"df.rename(columns={{{alpha!r}: 'alpha'}}), and pass that"
        )


def _group(
    part: Any,
    p: int,
    *,
    by: Hashable,
    value: Hashable,
    alpha: Optional[Hashable],
    time: Optional[Hashable],
    skipna: bool,
) -> Dict[str, Any]:
    """A partition's rows grouped by instrument, each group in row order
    (runs before, and apart from, the chain)."""
    pandas = importlib.import_module("pandas")
    codes, keys = pandas.factorize(part[by])
    order = numpy.argsort(codes, kind="stable")
    dropped = int(numpy.count_nonzero(codes < 0))  # the rows without an instrument come first
    order = order[dropped:]
    starts = numpy.zeros(len(keys) + 1, numpy.int64)
    numpy.cumsum(numpy.bincount(codes[order], minlength=len(keys)), out=starts[1:])
    group: Dict[str, Any] = {
        "keys": list(keys),
        "order": order,
        "starts": starts.tolist(),
        "rows": len(part),
        "index": part.index,
        "value": _pandas.values(pandas, f"df[{value!r}]", part[value], skipna, where=f"partition {p}: ")[order],
        "alpha": (
            None
            if alpha is None
            else _pandas.values(pandas, f"df[{alpha!r}]", part[alpha], factors=True, where=f"partition {p}: ")[order]
        ),
    }
    if time is not None:
        times = (part.index if time == part.index.name and time not in part.columns else part[time]).to_numpy()[order]
        sorted_codes = codes[order]
        missing = numpy.flatnonzero(pandas.isna(times))
        if missing.size:  # (it would hide a step back: NaT compares false)
            raise ValueError(
                f"partition {p}: instrument {keys[sorted_codes[missing[0]]]!r} has a missing "
                f"time ({times[missing[0]]}) in a row; every row of an instrument needs a "
                "time, to check that they do not go back"
            )
        back = numpy.flatnonzero((times[1:] < times[:-1]) & (sorted_codes[1:] == sorted_codes[:-1]))
        if back.size:
            key = keys[sorted_codes[back[0]]]
            raise ValueError(
                f"partition {p} is not in time order: instrument {key!r} has time "
                f"{times[back[0] + 1]} after {times[back[0]]}"
            )
        group["first"] = times[starts[:-1]] if len(keys) else times[:0]
        group["last"] = times[starts[1:] - 1] if len(keys) else times[:0]
    return group


def _frame_link(
    group: Dict[str, Any],
    before: Optional[Tuple[Any, Dict[Any, Tuple[float, Any]]]],
    p: int,
    *,
    factor: Any,
    skipna: bool,
) -> Tuple[Any, Dict[Any, Tuple[float, Any]]]:
    """One partition's link of the chain: each instrument's rows smoothed
    from its running value; returns them (grouped) and a new dict of
    running values, instrument to (running value, last time). before is
    what the link of the partition before returned (None for the first);
    its dict is not changed."""
    running: Dict[Any, Tuple[float, Any]] = dict(before[1]) if before else {}
    values, factors, starts = group["value"], group["alpha"], group["starts"]
    out = numpy.empty(values.shape, numpy.float32)
    first, last = group.get("first"), group.get("last")
    for g, key in enumerate(group["keys"]):
        lo, hi = starts[g], starts[g + 1]
        carried = running.get(key)
        if carried is not None and first is not None and first[g] < carried[1]:
            raise ValueError(
                f"partition {p} is not in time order: instrument {key!r} has time "
                f"{first[g]} after {carried[1]} in an earlier partition"
            )
        a = factor if factors is None else factors[lo:hi]
        _, r = _smooth(
            values[lo:hi],
            a,
            out[lo:hi],
            skipna=skipna,
            workers=1,
            initial=None if carried is None else carried[0],
            return_state=True,
        )
        running[key] = (r, None if last is None else last[g])
    return out, running


def _frame_out(group: Dict[str, Any], linked: Tuple[Any, Any], *, value: Hashable) -> Any:
    """The partition's output in its rows' order, on its index."""
    out = numpy.full(group["rows"], numpy.nan, numpy.float32)
    out[group["order"]] = linked[0]
    return importlib.import_module("pandas").Series(out, index=group["index"], name=value)
