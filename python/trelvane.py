"""Trelvane from Python: exact variable-factor exponential moving average.

    import trelvane
    smoothed = trelvane.smooth(series, alpha)          # a new array
    trelvane.smooth(series, alpha, out=series)          # in place

``series`` and ``alpha`` are float32 data of equal length: numpy float32
arrays or any buffer of C floats (``array.array('f')``, a memoryview). numpy
in gives numpy out; anything else gives ``array.array('f')``. Nothing is
converted silently: float32 is the point, so other dtypes are refused.

The library is loaded from the path in TRELVANE_LIBRARY, else from beside
this module, else through the system's search path. Standard library only;
numpy is used when it is installed.
"""

import array
import ctypes
import os
import sys

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None

__all__ = ["smooth", "library"]

_MAX_LENGTH = 2**31 - 1

if sys.platform == "win32":
    _NAME = "Trelvane.dll"
elif sys.platform == "darwin":
    _NAME = "libTrelvane.dylib"
else:
    _NAME = "libTrelvane.so"

_library = None


def library():
    """The loaded library (a ctypes.CDLL), loading it on first use."""
    global _library
    if _library is not None:
        return _library
    explicit = os.environ.get("TRELVANE_LIBRARY")
    if explicit:
        places = [explicit]
    else:
        places = [os.path.join(os.path.dirname(os.path.abspath(__file__)), _NAME), _NAME]
    errors = []
    for place in places:
        if place != _NAME and not os.path.exists(place):
            errors.append(f"{place}: no such file")
            continue
        try:
            lib = ctypes.CDLL(place)
        except OSError as e:
            errors.append(f"{place}: {e}")
            continue
        fn = lib.Trelvane
        fn.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
        fn.restype = ctypes.c_int32
        _library = lib
        return lib
    where = "TRELVANE_LIBRARY" if explicit else "beside the module, then the system search path"
    raise OSError(f"cannot load the Trelvane library ({where}):\n  " + "\n  ".join(errors))


class _View:
    """One argument as a contiguous float32 buffer with its address."""

    def __init__(self, name, obj, writable=False):
        self.obj = obj
        self.is_numpy = numpy is not None and isinstance(obj, numpy.ndarray)
        if self.is_numpy:
            if obj.dtype != numpy.float32:
                raise TypeError(f"{name} has dtype {obj.dtype}, not float32; convert it "
                                f"explicitly, e.g. {name}.astype(numpy.float32)")
            if obj.ndim != 1:
                raise ValueError(f"{name} must be one-dimensional, not of shape {obj.shape}")
            if writable and not obj.flags.writeable:
                raise ValueError(f"{name} is read-only")
            if not obj.flags.c_contiguous:
                if writable:
                    raise ValueError(f"{name} is not contiguous")
                obj = numpy.ascontiguousarray(obj)
            self.keep = obj
            self.length = obj.shape[0]
            self.address = obj.ctypes.data if self.length else None
            return
        try:
            view = memoryview(obj)
        except TypeError:
            raise TypeError(f"{name} must be a float32 array or buffer, not "
                            f"{type(obj).__name__}; convert it explicitly, e.g. "
                            f"array.array('f', {name})") from None
        if view.format not in ("f", "<f", "=f", "@f") or view.itemsize != 4:
            raise TypeError(f"{name} holds '{view.format}' items, not float32; convert it "
                            f"explicitly, e.g. array.array('f', {name})")
        if view.ndim != 1:
            raise ValueError(f"{name} must be one-dimensional, not of shape {view.shape}")
        if writable and view.readonly:
            raise ValueError(f"{name} is read-only")
        if not view.c_contiguous:
            if writable:
                raise ValueError(f"{name} is not contiguous")
            view = memoryview(array.array("f", view.tobytes()))
        self.length = view.shape[0]
        if view.readonly:  # inputs only: a copy reads the same floats
            self.keep = (ctypes.c_float * self.length).from_buffer_copy(view)
        else:
            self.keep = (ctypes.c_float * self.length).from_buffer(view)
        self.address = ctypes.addressof(self.keep) if self.length else None


def smooth(series, alpha, out=None):
    """Smooths series with the per-element factors alpha (alpha[0] is not
    used). Returns out when given (it may be series or alpha itself), else a
    new array of the same kind as series."""
    s = _View("series", series)
    a = _View("alpha", alpha)
    if s.length != a.length:
        raise ValueError(f"series has {s.length} elements but alpha has {a.length}")
    if s.length > _MAX_LENGTH:
        raise ValueError(f"{s.length} elements is more than Trelvane's limit of {_MAX_LENGTH}")
    if out is None:
        out = numpy.empty(s.length, numpy.float32) if s.is_numpy else array.array("f", bytes(4 * s.length))
    o = _View("out", out, writable=True)
    if o.length != s.length:
        raise ValueError(f"out has {o.length} elements but series has {s.length}")
    library().Trelvane(s.address, a.address, s.length, o.address)
    return out
