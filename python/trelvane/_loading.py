"""Loading the library: where trelvane looks for it, and the one loaded."""

from __future__ import annotations

import ctypes
import os
import struct
import sys
from typing import List, Optional

if sys.platform == "win32":
    _NAME = "Trelvane.dll"
elif sys.platform == "darwin":
    _NAME = "libTrelvane.dylib"
else:
    _NAME = "libTrelvane.so"

_library: Optional[ctypes.CDLL] = None


def _arch_folder(pointer_size: int) -> str:
    """The release zip's folder for an interpreter with this pointer size."""
    return "x86" if pointer_size == 4 else "x64"


def _places(pointer_size: int) -> List[str]:
    """Where to look for the library, in order, for an interpreter whose
    pointers have pointer_size bytes. TRELVANE_LIBRARY, when set, is the
    only place: a file name, made absolute, so that the file checked is the
    file loaded (a bare name would go through the system's search path)."""
    explicit = os.environ.get("TRELVANE_LIBRARY")
    if explicit:
        return [os.path.abspath(explicit)]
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
        fix = f"set TRELVANE_LIBRARY to a file that CMake built (target Trelvane: BUILD/{_NAME})"
    else:
        where = f"beside the module, then ../../{_arch_folder(pointer_size)}/, " "then the system search path"
        fix = (
            "install the package with its library: pip install . (from the repository), "
            f"or name a library that CMake built: TRELVANE_LIBRARY=BUILD/{_NAME}"
        )
    raise OSError(f"cannot load the Trelvane library ({where}):\n  " + "\n  ".join(errors) + f"\nTo fix: {fix}")
