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

``out`` may be ``series`` or ``alpha`` itself (smoothed in place). When it
only partly overlaps an input, that input is copied first, so the result is
always the one separate arrays give.

numpy arrays of more dimensions hold one series in every 1-D slice along
``axis`` (the last by default); ``alpha`` and ``out`` have the same shape.
The slices run on ``workers`` threads (the library releases the GIL while
it runs): by default as many as there are cores, at most one per slice; 1
runs them in sequence. The result is the same whatever the number.

pandas: a float32 Series gives a Series with the same index and name; a
DataFrame of float32 columns, with ``alpha`` a DataFrame of the same shape
and labels, gives a DataFrame with each column smoothed along the index.

The library is loaded from the path in TRELVANE_LIBRARY, else from beside
this module (where pip puts it), else from x86/ or x64/ two folders up (the
release zip's layout, by the interpreter's pointer size), else through the
system's search path. Standard library only; numpy and pandas are used when
they are installed.
"""

from __future__ import annotations

import array
import contextlib
import ctypes
import os
import struct
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any, List, Optional, TypeVar, Union, overload

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment]

__version__: str
try:
    from ._version import __version__  # type: ignore[import, no-redef]
except ImportError:  # the source tree: setup.py writes _version.py into the package it builds
    __version__ = "0+unknown"

if TYPE_CHECKING:
    import numpy.typing

    _Floats = numpy.typing.NDArray[numpy.float32]
    _Buffer = Union["array.array[float]", memoryview, bytearray]  # of C floats
    _Input = Union[_Buffer, _Floats]
    _Out = TypeVar("_Out", "array.array[float]", memoryview, bytearray, _Floats)

from ._factors import factor, factors  # noqa: E402

__all__ = ["smooth", "library", "factor", "factors", "__version__"]

_MAX_LENGTH = 2**31 - 1

if sys.platform == "win32":
    _NAME = "Trelvane.dll"
elif sys.platform == "darwin":
    _NAME = "libTrelvane.dylib"
else:
    _NAME = "libTrelvane.so"

_library = None


def _arch_folder(pointer_size: int) -> str:
    """The release zip's folder for an interpreter with this pointer size."""
    return "x86" if pointer_size == 4 else "x64"


def _places(pointer_size: int) -> List[str]:
    """Where to look for the library, in order, for an interpreter whose
    pointers have pointer_size bytes. TRELVANE_LIBRARY, when set, is the
    only place."""
    explicit = os.environ.get("TRELVANE_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))  # .../python/trelvane in the zip
    top = os.path.dirname(os.path.dirname(here))
    return [os.path.join(here, _NAME), os.path.join(top, _arch_folder(pointer_size), _NAME), _NAME]


def library() -> ctypes.CDLL:
    """The loaded library (a ctypes.CDLL), loading it on first use."""
    global _library
    if _library is not None:
        return _library
    pointer_size = struct.calcsize("P")
    errors = []
    for place in _places(pointer_size):
        if place != _NAME and not os.path.exists(place):
            errors.append(f"{place}: no such file")
            continue
        try:
            lib = ctypes.CDLL(place)
        except OSError as e:
            errors.append(f"{place}: {e}")
            continue
        try:
            fn = lib.Trelvane
        except AttributeError:
            errors.append(f"{place}: loads, but has no function Trelvane (not this library)")
            continue
        fn.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
        fn.restype = ctypes.c_int32
        _library = lib
        return lib
    if os.environ.get("TRELVANE_LIBRARY"):
        where = "TRELVANE_LIBRARY"
    else:
        where = (f"beside the module, then ../../{_arch_folder(pointer_size)}/, "
                 "then the system search path")
    raise OSError(f"cannot load the Trelvane library ({where}):\n  " + "\n  ".join(errors))


def _conversion(name: str, obj: object) -> str:
    """An explicit conversion to float32 that keeps the caller's kind of data."""
    if numpy is not None and isinstance(obj, numpy.ndarray):
        return f"{name}.astype(numpy.float32)"
    if type(obj).__module__.partition(".")[0] == "pandas":
        return f"{name}.to_numpy(numpy.float32)"
    return f"array.array('f', {name})"


class _Argument:
    """One argument, checked; its address comes later, so that nothing is
    copied before every argument has passed its checks."""

    def __init__(self, name: str, obj: Any, writable: bool = False) -> None:
        self.name = name
        self.is_numpy = numpy is not None and isinstance(obj, numpy.ndarray)
        if self.is_numpy:
            if isinstance(obj, numpy.ma.MaskedArray):
                raise TypeError(f"{name} is a masked array, and Trelvane cannot honour a mask; "
                                f"choose what the masked elements hold, e.g. {name}.filled(0), "
                                f"or pass {name}.data to use the values under the mask")
            if obj.dtype != numpy.float32:
                raise TypeError(f"{name} has dtype {obj.dtype}, not float32; convert it "
                                f"explicitly, e.g. {_conversion(name, obj)}")
            shape, readonly, contiguous = obj.shape, not obj.flags.writeable, obj.flags.c_contiguous
            self.data = obj
        else:
            try:
                view = memoryview(obj)
            except TypeError:
                raise TypeError(f"{name} must be a float32 array or buffer, not "
                                f"{type(obj).__name__}; convert it explicitly, e.g. "
                                f"{_conversion(name, obj)}") from None
            if view.format not in ("f", "<f", "=f", "@f") or view.itemsize != 4:
                raise TypeError(f"{name} holds '{view.format}' items, not float32; convert it "
                                f"explicitly, e.g. {_conversion(name, obj)}")
            shape, readonly, contiguous = view.shape, view.readonly, view.c_contiguous
            self.data = view
        if len(shape) == 0:
            raise ValueError(f"{name} is a single value, not a series")
        if len(shape) > 1 and numpy is None:
            raise ValueError(f"{name} must be one-dimensional, not of shape {shape} "
                             "(more dimensions need numpy)")
        if writable and readonly:
            raise ValueError(f"{name} is read-only")
        if writable and not contiguous:
            raise ValueError(f"{name} is not contiguous")
        self.shape = tuple(shape)
        self.length: int = shape[0]
        self.address: int = 0  # set by locate()

    def locate(self) -> None:
        """Sets address, copying the data when the library cannot read it
        where it is (strided, or a read-only buffer)."""
        if self.is_numpy:
            if not self.data.flags.c_contiguous:
                self.data = numpy.ascontiguousarray(self.data)
            self.address = self.data.ctypes.data
            return
        floats = ctypes.c_float * self.length
        if not self.data.c_contiguous:
            self.data = floats.from_buffer_copy(self.data.tobytes())
        elif self.data.readonly:  # inputs only: a copy reads the same floats
            self.data = floats.from_buffer_copy(self.data)
        else:
            self.data = floats.from_buffer(self.data)
        self.address = ctypes.addressof(self.data)

    def copy(self) -> None:
        """Moves an input to memory of its own."""
        if self.is_numpy:
            self.data = self.data.copy()
            self.address = self.data.ctypes.data
        else:
            self.data = (ctypes.c_float * self.length).from_buffer_copy(self.data)
            self.address = ctypes.addressof(self.data)

    def overlaps(self, other: _Argument) -> bool:
        return (self.address < other.address + 4 * other.length
                and other.address < self.address + 4 * self.length)

    def along(self, axis: int) -> Any:
        """The data as a numpy array with the series along the last axis."""
        return numpy.moveaxis(numpy.asarray(self.data), axis, -1)


def _workers(workers: Optional[int], slices: int) -> int:
    """The number of threads for this many slices."""
    if workers is None:
        # os.cpu_count() costs as much as a short call: not asked for one slice.
        return 1 if slices <= 1 else min(os.cpu_count() or 1, slices)
    if isinstance(workers, bool) or not isinstance(workers, int):
        raise TypeError(f"workers must be a whole number or None, not {type(workers).__name__}")
    if workers < 1:
        raise ValueError(f"workers must be at least 1, not {workers}")
    return max(1, min(workers, slices))


@overload
def smooth(series: _Input, alpha: _Input, out: _Out, *, axis: int = -1,
           workers: Optional[int] = None) -> _Out: ...
@overload
def smooth(series: _Floats, alpha: _Input, out: None = None, *, axis: int = -1,
           workers: Optional[int] = None) -> _Floats: ...
@overload
def smooth(series: _Buffer, alpha: _Input, out: None = None, *, axis: int = -1,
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
    axis, on workers threads."""
    pandas = sys.modules.get("pandas")  # only what the caller already uses
    if pandas is not None and isinstance(series, (pandas.Series, pandas.DataFrame)):
        return _smooth_pandas(pandas, series, alpha, out, axis, workers)
    if isinstance(axis, bool) or not isinstance(axis, int):
        raise TypeError(f"axis must be a whole number, not {type(axis).__name__}")
    s = _Argument("series", series)
    a = _Argument("alpha", alpha)
    if len(s.shape) == 1 and len(a.shape) == 1 and s.length != a.length:
        raise ValueError(f"series has {s.length} elements but alpha has {a.length}")
    if s.shape != a.shape:
        raise ValueError(f"series has shape {s.shape} but alpha has shape {a.shape}")
    if not -len(s.shape) <= axis < len(s.shape):
        raise ValueError(f"axis {axis} is out of range for series of shape {s.shape}")
    length = s.shape[axis]
    if length > _MAX_LENGTH:
        raise ValueError(f"{length} elements is more than Trelvane's limit of {_MAX_LENGTH}")
    slices = 1
    for n in s.shape:
        slices *= n
    slices = slices // length if length else 0
    threads = _workers(workers, slices)
    if out is None:
        if s.is_numpy or len(s.shape) > 1:
            out = numpy.empty(s.shape, numpy.float32)
        else:
            out = array.array("f", bytes(4 * s.length))
    o = _Argument("out", out, writable=True)
    if o.shape != s.shape:
        if len(s.shape) == 1 and len(o.shape) == 1:
            raise ValueError(f"out has {o.length} elements but series has {s.length}")
        raise ValueError(f"out has shape {o.shape} but series has shape {s.shape}")
    if len(s.shape) > 1:
        _smooth_slices(s, a, o, axis, threads)
    elif s.length:
        for arg in (s, a, o):
            arg.locate()
        # One forward pass reads element i of each input and then writes
        # element i of out: the very same buffer is safe, any other overlap
        # is not.
        for arg in (s, a):
            if arg.address != o.address and arg.overlaps(o):
                arg.copy()
        library().Trelvane(s.address, a.address, s.length, o.address)
    return out


_shared = None  # (a pool of one thread per core, the process it belongs to)
_shared_lock = threading.Lock()


def _pool(threads: int) -> Optional[ThreadPoolExecutor]:
    """The pool kept from call to call (starting threads anew would cost
    more than a call on a short block), or None when it has too few threads.
    A forked child starts its own: the parent's threads are not in it."""
    global _shared
    size = os.cpu_count() or 1
    if threads > size:
        return None
    with _shared_lock:
        if _shared is None or _shared[1] != os.getpid():
            _shared = (ThreadPoolExecutor(max_workers=size, thread_name_prefix="trelvane"), os.getpid())
        return _shared[0]


def _smooth_slices(s: _Argument, a: _Argument, o: _Argument, axis: int, threads: int) -> None:
    """Every 1-D slice along axis, as the 1-D call would smooth it."""
    target = o.along(axis)
    # The library wants each series contiguous: out is written in place when
    # axis is the last one, else into a buffer copied back at the end.
    direct = target.flags.c_contiguous
    result = target if direct else numpy.empty(target.shape, numpy.float32)
    inputs = []
    for arg in (s, a):
        data = arg.along(axis)
        if not data.flags.c_contiguous:
            data = numpy.ascontiguousarray(data)  # memory of its own: no overlap with out
        elif direct and numpy.may_share_memory(data, result) and not (
                data.ctypes.data == result.ctypes.data and data.strides == result.strides):
            data = data.copy()  # out partly over this input, as in the 1-D case
        inputs.append(data)
    series, alpha = inputs
    length = series.shape[-1]
    count = series.size // length if length else 0
    if count == 0:
        return
    fn = library().Trelvane
    step = 4 * length
    s0, a0, o0 = series.ctypes.data, alpha.ctypes.data, result.ctypes.data

    def run(first: int, last: int) -> None:
        for k in range(first, last):
            fn(s0 + k * step, a0 + k * step, length, o0 + k * step)

    if threads == 1:
        run(0, count)
    else:
        bounds = [count * t // threads for t in range(threads + 1)]
        shared = _pool(threads)
        with contextlib.ExitStack() as stack:
            pool = shared or stack.enter_context(ThreadPoolExecutor(threads))  # more than cores: its own
            for done in [pool.submit(run, bounds[t], bounds[t + 1]) for t in range(threads)]:
                done.result()
    if not direct:
        target[...] = result


def _pandas_values(pandas: Any, name: str, column: Any) -> Any:
    """A float32 Series as a float32 numpy array; a nullable Float32 one too
    when nothing is missing (the result is then plain float32: NaN that the
    arithmetic gives is a value, not a missing one)."""
    if isinstance(column.dtype, pandas.Float32Dtype):
        missing = int(column.isna().sum())
        if missing:
            raise TypeError(f"{name} is a nullable Float32 column with {missing} missing values, "
                            "which Trelvane cannot smooth across; decide what they hold first, "
                            f"e.g. {name}.fillna(0).astype('float32'), or drop them with "
                            f"{name}.dropna().astype('float32')")
        return column.to_numpy(numpy.float32)
    if column.dtype != numpy.float32:
        raise TypeError(f"{name} has dtype {column.dtype}, not float32; convert it explicitly, "
                        f"e.g. {name}.astype('float32')")
    return column.to_numpy()


def _smooth_pandas(pandas: Any, series: Any, alpha: Any, out: Any, axis: int,
                   workers: Optional[int]) -> Any:
    if out is not None:
        raise TypeError("out cannot be used with pandas data; the result is a new "
                        f"{type(series).__name__}")
    if axis != -1:
        raise ValueError("axis does not apply to pandas data: a Series is one series, and "
                         "each column of a DataFrame is one, along the index")
    if isinstance(series, pandas.Series):
        values = _pandas_values(pandas, "series", series)
        if isinstance(alpha, pandas.Series):
            if not alpha.index.equals(series.index):
                raise ValueError("alpha has another index than series")
            alpha = _pandas_values(pandas, "alpha", alpha)
        result = smooth(values, alpha, workers=workers)
        return pandas.Series(result, index=series.index, name=series.name, copy=False)
    if not isinstance(alpha, pandas.DataFrame):
        raise TypeError(f"alpha must be a DataFrame like series, not {type(alpha).__name__}")
    if alpha.shape != series.shape:
        raise ValueError(f"series has shape {series.shape} but alpha has shape {alpha.shape}")
    if not alpha.index.equals(series.index) or not alpha.columns.equals(series.columns):
        raise ValueError("alpha has other labels than series: the index and the columns must match")
    columns = range(series.shape[1])
    values = [_pandas_values(pandas, f"series[{series.columns[k]!r}]", series.iloc[:, k]) for k in columns]
    factors = [_pandas_values(pandas, f"alpha[{alpha.columns[k]!r}]", alpha.iloc[:, k]) for k in columns]
    shape = (series.shape[1], series.shape[0])  # one row per column
    stacked = numpy.array(values, numpy.float32).reshape(shape)
    result = smooth(stacked, numpy.array(factors, numpy.float32).reshape(shape), workers=workers)
    return pandas.DataFrame(result.T, index=series.index, columns=series.columns, copy=False)
