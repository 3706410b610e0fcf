"""The engine that computes: its name, engine ("native", the C++ extension
_engine, or "ctypes", the library's function through _ctypes_engine), and
its run(), over arrays that the argument rules have checked, and its
rounding of a factor given as a float (nearest_float32_bits). The ctypes
engine when TRELVANE_LIBRARY names the library file to compute with, or
where the extension is not built."""

from __future__ import annotations

import os
from typing import Any, Callable, Optional, Protocol, Tuple

from ._float32 import float32_bits, nearest_float32


class Run(Protocol):
    """run(series, alpha, out, axis, workers, running=None, resume=False,
    skipna=False): every 1-D slice along axis. running (native engine
    only): float64 running values of series' shape without axis, which
    each slice starts from when resume is true (but those that hold the
    unstarted NaN, _rules.UNSTARTED), and ends in. skipna: a NaN element
    of series is skipped."""

    def __call__(
        self,
        series: Any,
        alpha: Any,
        out: Any,
        axis: int,
        workers: Optional[int],
        running: Any = None,
        resume: bool = False,
        skipna: bool = False,
    ) -> None:
        ...


def _python_rounding(x: float) -> int:
    """The bits of the float32 nearest to x, in Python (the ctypes engine's)."""
    return float32_bits(nearest_float32(x))


def _chosen() -> Tuple[str, Run, Callable[[float], int]]:
    if not os.environ.get("TRELVANE_LIBRARY"):  # else the library named is the one to compute with
        try:
            from . import _engine
        except ImportError:
            pass
        else:  # the fast path's own rounding (float32.h), for every call
            return "native", _engine.run, _engine.nearest_float32_bits
    from . import _ctypes_engine

    return "ctypes", _ctypes_engine.run, _python_rounding


engine, run, nearest_float32_bits = _chosen()
