"""Trelvane from Python: exact variable-factor exponential moving average.

    import trelvane
    smoothed = trelvane.smooth(series, alpha)          # a new array
    trelvane.smooth(series, alpha, out=series)          # in place
    trelvane.smooth(block, factors, axis=0)             # every column of a 2-D array

``series``, ``alpha`` and ``out`` are float32 data: numpy float32 arrays,
buffers of C floats (``array.array('f')``, a memoryview) or pandas float32
Series and DataFrames; nothing is converted silently. ``alpha`` may also be
one number, or broadcast to ``series``' shape. help(trelvane.smooth) gives
the formula, the rules for every argument, what is refused, what the
default ``workers`` does, and the engines (``trelvane.engine``: "native" or
"ctypes").

``Smoother`` (native engine) smooths a series that comes in chunks with the
bits of one call on the whole series; ``factor`` gives pandas' span, com
and halflife as a float32 factor, and ``factors`` time-decayed factors from
timestamps. Each has its help().

The library (``trelvane.library()``, and the ctypes engine) is loaded
from the path in TRELVANE_LIBRARY, else from beside this module (where pip
puts it), else from x86/ or x64/ two folders up (the release zip's layout,
by the interpreter's pointer size), else through the system's search path.
Standard library only; numpy and pandas are used when they are installed.
"""

from __future__ import annotations

import importlib
from typing import Any

from ._engines import engine
from ._factors import factor, factors
from ._front import smooth
from ._loading import library
from ._smoother import Smoother

# _version.py is CMake's, in the package it stages; the source tree has
# none. Imported by name, so that type checkers see one str either way.
__version__: str
try:
    __version__ = str(importlib.import_module("._version", __name__).__version__)
except ImportError:
    __version__ = "0+unknown"

__all__ = ["smooth", "Smoother", "factor", "factors", "library", "engine", "__version__"]

# The native engine's module, _engine, when it is the engine (else None):
# its private calls are for the tests and the benchmark.
_native: Any = None
if engine == "native":
    from . import _engine

    _native = _engine
