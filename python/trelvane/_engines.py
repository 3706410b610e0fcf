"""The engine that computes: its name, engine ("native", the C++ extension
_engine, or "ctypes", the library's function through _ctypes_engine), and
its run(), over arrays that the argument rules have checked. The ctypes
engine when TRELVANE_LIBRARY names the library file to compute with, or
where the extension is not built."""

from __future__ import annotations

import os
from typing import Any, Optional, Protocol, Tuple


class Run(Protocol):
    """run(series, alpha, out, axis, workers, running=None, resume=False,
    skipna=False): every 1-D slice along axis. running (native engine
    only): float64 running values of series' shape without axis, which
    each slice starts from when resume is true (but those that hold the
    unstarted NaN, _rules.UNSTARTED), and ends in. skipna: a NaN element
    of series is skipped."""

    def __call__(self, series: Any, alpha: Any, out: Any, axis: int, workers: Optional[int],
                 running: Any = None, resume: bool = False, skipna: bool = False) -> None: ...


def _chosen() -> Tuple[str, Run]:
    if not os.environ.get("TRELVANE_LIBRARY"):  # else the library named is the one to compute with
        try:
            from . import _engine
        except ImportError:
            pass
        else:
            return "native", _engine.run
    from . import _ctypes_engine
    return "ctypes", _ctypes_engine.run


engine, run = _chosen()
