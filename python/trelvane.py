"""Trelvane from Python: exact variable-factor exponential moving average.

    import trelvane
    smoothed = trelvane.smooth(series, alpha)          # a new array
    trelvane.smooth(series, alpha, out=series)          # in place

``series`` and ``alpha`` are float32 data of equal length: numpy float32
arrays or any buffer of C floats (``array.array('f')``, a memoryview). numpy
in gives numpy out; anything else gives ``array.array('f')``. Nothing is
converted silently: float32 is the point, so other dtypes are refused, and
so are numpy masked arrays, whose mask the library cannot honour.

``out`` may be ``series`` or ``alpha`` itself (smoothed in place). When it
only partly overlaps an input, that input is copied first, so the result is
always the one separate arrays give.

The library is loaded from the path in TRELVANE_LIBRARY, else from beside
this module, else from ../x86/ or ../x64/ (the release zip's layout, by the
interpreter's pointer size), else through the system's search path.
Standard library only; numpy is used when it is installed.
"""

import array
import ctypes
import os
import struct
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


def _arch_folder(pointer_size):
    """The release zip's folder for an interpreter with this pointer size."""
    return "x86" if pointer_size == 4 else "x64"


def _places(pointer_size):
    """Where to look for the library, in order, for an interpreter whose
    pointers have pointer_size bytes. TRELVANE_LIBRARY, when set, is the
    only place."""
    explicit = os.environ.get("TRELVANE_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    zipped = os.path.join(os.path.dirname(here), _arch_folder(pointer_size), _NAME)
    return [os.path.join(here, _NAME), zipped, _NAME]


def library():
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
        where = (f"beside the module, then ../{_arch_folder(pointer_size)}/, "
                 "then the system search path")
    raise OSError(f"cannot load the Trelvane library ({where}):\n  " + "\n  ".join(errors))


def _conversion(name, obj):
    """An explicit conversion to float32 that keeps the caller's kind of data."""
    if numpy is not None and isinstance(obj, numpy.ndarray):
        return f"{name}.astype(numpy.float32)"
    if type(obj).__module__.partition(".")[0] == "pandas":
        return f"{name}.to_numpy(numpy.float32)"
    return f"array.array('f', {name})"


class _Argument:
    """One argument, checked; its address comes later, so that nothing is
    copied before every argument has passed its checks."""

    def __init__(self, name, obj, writable=False):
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
        if len(shape) != 1:
            raise ValueError(f"{name} must be one-dimensional, not of shape {shape}")
        if writable and readonly:
            raise ValueError(f"{name} is read-only")
        if writable and not contiguous:
            raise ValueError(f"{name} is not contiguous")
        self.length = shape[0]
        self.address = None

    def locate(self):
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

    def copy(self):
        """Moves an input to memory of its own."""
        if self.is_numpy:
            self.data = self.data.copy()
            self.address = self.data.ctypes.data
        else:
            self.data = (ctypes.c_float * self.length).from_buffer_copy(self.data)
            self.address = ctypes.addressof(self.data)

    def overlaps(self, other):
        return (self.address < other.address + 4 * other.length
                and other.address < self.address + 4 * self.length)


def smooth(series, alpha, out=None):
    """Smooths series with the per-element factors alpha (alpha[0] is not
    used). Returns out when given (it may be series or alpha itself), else a
    new array of the same kind as series."""
    s = _Argument("series", series)
    a = _Argument("alpha", alpha)
    if s.length != a.length:
        raise ValueError(f"series has {s.length} elements but alpha has {a.length}")
    if s.length > _MAX_LENGTH:
        raise ValueError(f"{s.length} elements is more than Trelvane's limit of {_MAX_LENGTH}")
    if out is None:
        out = numpy.empty(s.length, numpy.float32) if s.is_numpy else array.array("f", bytes(4 * s.length))
    o = _Argument("out", out, writable=True)
    if o.length != s.length:
        raise ValueError(f"out has {o.length} elements but series has {s.length}")
    if s.length:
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
