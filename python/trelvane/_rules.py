"""The argument rules: the one place that decides dtypes, shapes, axis,
out, aliasing and overlap, and words every refusal. smooth_arrays() takes
every call on arrays and buffers (from the fallback, pandas data's values
from _pandas, and the Smoother's chunks) and runs the checked arrays on
the engine (_engines)."""

from __future__ import annotations

import array
import ctypes
import math
import numbers
import operator
import struct
import sys
from typing import Any, Callable, NoReturn, Optional, Tuple

from ._engines import nearest_float32_bits, run
from ._float32 import float32_bits, nearest_float32_ratio

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment]

_MAX_LENGTH = 2**31 - 1
# The running value of a series that has not started (no element yet, or
# only missing ones): a NaN of its own, which no step makes (the engine's
# kUnstartedBits).
UNSTARTED_BITS = 0x7FF8000000000001
UNSTARTED: float = struct.unpack("<d", UNSTARTED_BITS.to_bytes(8, "little"))[0]
# The one started running value that a step makes into UNSTARTED_BITS: the
# signalling NaN it quiets (r * keep). Given as a running value, it is
# taken as the signalling NaN next to it, which stays a started NaN (the
# same NaN outputs, the same flags).
_QUIETS_TO_UNSTARTED = UNSTARTED_BITS & ~(1 << 51)


def conversion(name: str, obj: object) -> str:
    """'; convert it explicitly, e.g. ...': a conversion to float32 that
    keeps the caller's kind of data, or "" where none is known to work."""
    if numpy is not None and isinstance(obj, numpy.ndarray):
        how = f"{name}.astype(numpy.float32)"
    elif type(obj).__module__.partition(".")[0] == "pandas":
        how = f"{name}.to_numpy(numpy.float32)"
    elif isinstance(obj, (bytes, bytearray)) or (
        isinstance(obj, memoryview) and obj.format.lstrip("@=<>!") in ("B", "b", "c")
    ):
        how = f"memoryview({name}).cast('f') (its bytes read as float32)"  # array('f', x): a float a byte
    elif isinstance(obj, memoryview) and obj.ndim > 1 and numpy is not None:
        how = f"numpy.asarray({name}, numpy.float32)"
    elif isinstance(obj, (str, dict)) or not _iterable(obj):
        return ""  # (array('f', x) would raise)
    else:
        how = f"array.array('f', {name})"
    return f"; convert it explicitly, e.g. {how}"


def _iterable(obj: object) -> bool:
    try:
        iter(obj)  # type: ignore[call-overload]
    except TypeError:
        return False
    return True


def _is_number(obj: object) -> bool:
    """Whether obj is one number (or a numpy scalar of any kind)."""
    return isinstance(obj, numbers.Number) or (numpy is not None and isinstance(obj, numpy.generic))


def single_number(obj: object) -> bool:
    """Whether alpha (or initial) is one number, for every element: a Python
    or numpy number, or a 0-d numpy array (a masked one is no number: its
    one factor may be missing)."""
    return _is_number(obj) or (numpy is not None and type(obj) is numpy.ndarray and obj.ndim == 0)


def factor_refusal(obj: object) -> Optional[str]:
    """Why a single number that is not taken as alpha is refused (None when
    obj is not one): fixed_factor_bits takes real numbers of the kinds that
    convert to float32 exactly as numpy's do."""
    if not _is_number(obj):  # (a 0-d array that is no factor: by its dtype, as any array)
        return None
    kind = obj.dtype.kind if numpy is not None and isinstance(obj, numpy.generic) else ""
    first = f"alpha must be a float32 array or buffer, or one real number, not {type(obj).__name__}"
    if isinstance(obj, bool) or kind == "b":
        return first + ": True and False are not factors"
    if kind in ("M", "m"):
        return (
            first + ": a factor is a number; trelvane.factors(times, halflife) gives "
            "time-decayed factors from timestamps"
        )
    if kind == "c" or (isinstance(obj, numbers.Complex) and not isinstance(obj, numbers.Real)):
        return first + ": a factor is real, and Trelvane drops no imaginary part"
    if kind in ("", "f", "i", "u"):  # Fraction, Decimal, ...
        return first + "; convert it explicitly, e.g. float(alpha)"
    return first  # a numpy string, bytes, object or void scalar


def fixed_factor_bits(obj: Any) -> Optional[int]:
    """alpha as one factor for every element: the bits of its float32 (a
    Python float or int, a numpy scalar or 0-d array of real numbers), or
    None when alpha is not a single number. A float is rounded by the
    engine's rounding (_engines); an int, or a long double, from its exact
    value."""
    if isinstance(obj, bool) or not single_number(obj):
        return None
    if isinstance(obj, int):
        return float32_bits(nearest_float32_ratio(obj))
    if isinstance(obj, float):
        return nearest_float32_bits(float(obj))  # (a subclass's value, as float() reads it)
    if numpy is not None and isinstance(obj, (numpy.generic, numpy.ndarray)):
        number: Any = obj[()]  # type: ignore[index]  # the scalar (of a 0-d array too)
        kind = obj.dtype.kind
        if kind in "iu":  # (float() would round it to double first)
            return float32_bits(nearest_float32_ratio(int(number)))
        if kind == "f":
            if obj.dtype.itemsize > 8 and numpy.isfinite(number):  # a long double: from its exact value
                return float32_bits(nearest_float32_ratio(*number.as_integer_ratio()))
            return nearest_float32_bits(float(number))  # (float32 and float64 are exact as a float)
    return None


def single_factor(bits: int, shape: Any) -> Any:
    """One factor, by its float32 bits, read for every element: with numpy
    a 0-d float32 array seen in series' shape with stride 0 (no array of
    factors); without, the 1-D series' length of it."""
    if numpy is not None:
        return numpy.broadcast_to(numpy.array(bits, numpy.uint32).view(numpy.float32), shape)
    return memoryview(array.array("f", bits.to_bytes(4, sys.byteorder)) * shape[0])


class Argument:
    """One argument, checked; nothing is copied before every argument has
    passed its checks."""

    def __init__(self, name: str, obj: Any, writable: bool = False, skipna: bool = False) -> None:
        self.name = name
        self.is_numpy = numpy is not None and isinstance(obj, numpy.ndarray)
        if self.is_numpy:
            if isinstance(obj, numpy.ma.MaskedArray):
                if name == "alpha":
                    raise TypeError(
                        "alpha is a masked array; a factor cannot be missing (skipna=True skips "
                        "missing elements of series): pass alpha.data to use the values under the "
                        "mask, or alpha.filled(factor) for one factor in their place"
                    )
                if name == "out":
                    raise TypeError(
                        "out is a masked array; the result is written into a plain float32 array: "
                        "pass out.data to write into the values under the mask (the mask is left "
                        "as it is), or a new one, numpy.empty(series.shape, numpy.float32)"
                    )
                if not skipna:
                    raise TypeError(
                        f"{name} is a masked array; pass skipna=True to skip its masked elements "
                        f"as missing, or {name}.data to use the values under the mask"
                    )
                if obj.dtype != numpy.float32:
                    raise TypeError(f"{name} has dtype {obj.dtype}, not float32{conversion(name, obj)}")
                obj = missing_as_nan(obj.data, numpy.ma.getmaskarray(obj))  # type: ignore[no-untyped-call]
            if obj.dtype != numpy.float32 and name == "out":
                raise TypeError(
                    f"out has dtype {obj.dtype}, not float32: it must be a float32 array "
                    "to write the result into, e.g. numpy.empty(series.shape, numpy.float32) "
                    "(a converted copy of it would hold the result, not out)"
                )
            if obj.dtype != numpy.float32:
                raise TypeError(f"{name} has dtype {obj.dtype}, not float32{conversion(name, obj)}")
            shape, strides = obj.shape, obj.strides
            readonly, contiguous, aligned = not obj.flags.writeable, obj.flags.c_contiguous, obj.flags.aligned
            self.data = obj
        else:
            if _is_number(obj):  # (as alpha, smooth_arrays has said why it is no factor)
                raise ValueError(f"{name} is a single value, not a series")
            try:
                view = memoryview(obj)
            except TypeError:
                raise no_data(name, obj) from None
            if view.format not in ("f", "<f", "=f", "@f") or view.itemsize != 4:
                raise TypeError(f"{name} holds '{view.format}' items, not float32{conversion(name, obj)}")
            shape, strides = view.shape, view.strides
            readonly, contiguous = view.readonly, view.c_contiguous
            aligned = True  # (known once the address is: see locate())
            self.data = view
        if len(shape) == 0:
            raise ValueError(f"{name} is a single value, not a series")
        if len(shape) > 1 and numpy is None:
            raise ValueError(f"{name} must be one-dimensional, not of shape {shape} " "(more dimensions need numpy)")
        if writable and readonly:
            raise ValueError(f"{name} is read-only")
        if writable and _overlaps_itself(shape, strides):
            raise ValueError(
                f"{name} has elements that overlap each other (strides "
                f"{tuple(strides)} for shape {tuple(shape)}), so it cannot hold a result"
            )
        if writable and not contiguous and not self.is_numpy and numpy is None:
            raise ValueError(f"{name} is not contiguous, and a strided buffer is written " "only with numpy installed")
        if writable and not aligned:
            raise ValueError(f"{name} is not aligned to 4 bytes (the start of a float)")
        self.shape = tuple(shape)
        self.length: int = shape[0]

    def locate(self) -> None:
        """Makes the data an array that the engines read in place: numpy
        arrays as they are, buffers as numpy arrays over the same memory
        (when numpy is there); an input that is not float-aligned is copied."""
        if self.is_numpy:
            if not self.data.flags.aligned:
                self.data = self.data.copy()
        elif numpy is not None:
            self.data = numpy.asarray(self.data)  # the same memory, shape and strides
            if not self.data.flags.aligned and self.name != "out":
                self.data = self.data.copy()
        else:
            where = _address_range(self.data)  # None: read-only or strided
            if self.name == "out":
                if where is not None and where.start % 4:
                    raise ValueError("out is not aligned to 4 bytes (the start of a float)")
            elif where is None or where.start % 4:
                self.copy()

    def copy(self) -> None:
        """Moves an input to memory of its own."""
        if numpy is not None:
            self.data = numpy.array(self.data, numpy.float32)
        else:
            self.data = memoryview(array.array("f", memoryview(self.data).tobytes()))


def no_data(name: str, obj: object) -> TypeError:
    """The refusal of an argument that is no float32 data (nor, as alpha,
    one number)."""
    what = "a float32 array or buffer" + (", or one real number" if name == "alpha" else "")
    return TypeError(f"{name} must be {what}, not {type(obj).__name__}{conversion(name, obj)}")


def refuse_alpha(alpha: Any, takes: str) -> NoReturn:
    """Refuses an alpha of a kind that an entry does not take (takes: what
    it takes), in the array entry's words for what no entry takes: a
    masked array, an object that is no data."""
    if numpy is not None and isinstance(alpha, numpy.ma.MaskedArray):
        Argument("alpha", alpha)  # (raises: a factor cannot be missing)
    if not _iterable(alpha) or isinstance(alpha, (str, dict)):
        try:
            memoryview(alpha)
        except TypeError:
            raise no_data("alpha", alpha) from None
    raise TypeError(f"alpha must be {takes}, not {type(alpha).__name__}")


def missing_as_nan(values: Any, missing: Any) -> Any:
    """values with NaN where missing is true: values themselves when
    nothing is missing, else a copy (the engines skip NaN elements)."""
    if not missing.any():
        return values
    return numpy.where(missing, numpy.float32("nan"), values)


def _overlaps_itself(shape: Tuple[int, ...], strides: Tuple[int, ...]) -> bool:
    """Whether two float32 elements of an array or buffer of this shape and
    these strides (in bytes) may share memory: unless each dimension's
    stride clears the extent of those with smaller strides."""
    if 0 in shape:
        return False
    extent = 4
    dims = sorted((int(abs(st)), int(n)) for n, st in zip(shape, strides) if n > 1)
    for stride, n in dims:
        if stride < extent:
            return True
        extent = stride * n
    return False


def _address_range(data: Any) -> Optional[range]:
    """The bytes of a contiguous, writable buffer (without numpy); None when
    its address cannot be read (read-only: a copy is taken instead)."""
    view = memoryview(data)
    if view.readonly or not view.c_contiguous:
        return None
    start = ctypes.addressof((ctypes.c_char * view.nbytes).from_buffer(view)) if view.nbytes else 0
    return range(start, start + view.nbytes)


def _separate(arg: Argument, out: Argument) -> None:
    """Copies arg when it shares memory with out without being exactly out
    (one forward pass reads element i of each input before it writes
    element i of out: the very same array is safe, any other overlap not)."""
    if numpy is not None:
        a, o = arg.data, out.data
        if numpy.may_share_memory(a, o) and not (
            a.__array_interface__["data"][0] == o.__array_interface__["data"][0]
            and a.strides == o.strides
            and a.shape == o.shape
        ):
            arg.copy()
        return
    mine, theirs = _address_range(arg.data), _address_range(out.data)
    if mine is None:
        arg.copy()
    elif theirs is not None and mine != theirs and mine.start < theirs.stop and theirs.start < mine.stop:
        arg.copy()


def axis_index(axis: int, shape: Tuple[int, ...], name: str = "series") -> int:
    """axis (an int) as an index of shape's dimensions, from 0."""
    if not -len(shape) <= axis < len(shape):
        raise ValueError(f"axis {axis} is out of range for {name} of shape {shape}")
    return axis % len(shape)


def shapes_differ(name: str, shape: Tuple[int, ...], other: str, theirs: Tuple[int, ...]) -> str:
    """'name has shape ... but other has shape ...', in elements for two
    1-D shapes."""
    if len(shape) == 1 and len(theirs) == 1:
        return f"{name} has {elements_phrase(shape[0])} but {other} has {theirs[0]}"
    return f"{name} has shape {shape} but {other} has shape {theirs}"


def needs_broadcast(shape: Tuple[int, ...], factors: Tuple[int, ...], name: str = "series") -> bool:
    """Whether alpha of shape factors is broadcast to series' shape (True),
    or has it (False); refused when it does not broadcast to it, and,
    without numpy, when it would have to."""
    broadcast = shape != factors and _broadcasts(factors, shape)
    if broadcast and numpy is None:
        raise ValueError(
            f"{name} has {elements_phrase(shape[0])} but alpha has {factors[0]}: "
            "broadcasting alpha needs numpy (one factor for every element can be "
            "given as a number)"
        )
    if shape != factors and not broadcast:
        which = "" if len(shape) == 1 and len(factors) == 1 else ", which does not broadcast to it"
        raise ValueError(shapes_differ(name, shape, "alpha", factors) + which)
    return broadcast


def _broadcasts(shape: Any, to: Any) -> bool:
    """Whether shape broadcasts to exactly to, by numpy's rules: no more
    dimensions, and each of them, counted from the last, 1 or to's."""
    return len(shape) <= len(to) and all(n == 1 or n == m for n, m in zip(reversed(shape), reversed(to)))


def int_argument(name: str, value: Any, what: str = "a whole number") -> int:
    """value as an int: an int or anything with __index__ (numpy.int64, for
    instance); bool is refused, as it is no count or axis."""
    if not isinstance(value, bool):
        try:
            return int(operator.index(value))
        except TypeError:
            pass
    raise TypeError(f"{name} must be {what}, not {type(value).__name__}")


def check_workers(workers: Any) -> Optional[int]:
    if workers is None:
        return None
    count = int_argument("workers", workers, "a whole number or None")
    if count < 1:
        raise ValueError(f"workers must be at least 1, not {count}")
    return count


def elements_phrase(count: int) -> str:
    """count elements, in words: "1 element", "3 elements"."""
    return "1 element" if count == 1 else f"{count} elements"


def bool_argument(name: str, value: Any) -> bool:
    """A True or False argument (a numpy bool too)."""
    if isinstance(value, bool) or (numpy is not None and isinstance(value, numpy.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, not {type(value).__name__}")


class Carry:
    """The running values that a call starts from (initial: None, each
    series starting afresh; one number for every series; or float64 values
    of series' shape without axis, which a numpy array may broadcast to)
    and ends in, as state(). initial itself is never written."""

    def __init__(self, initial: Any) -> None:
        if numpy is not None and isinstance(initial, numpy.ma.MaskedArray):
            raise TypeError(
                "initial is a masked array; a running value cannot be missing (a series "
                "that has not started has the one return_state gave for it): pass "
                "initial.data to use the values under the mask"
            )
        if (
            initial is not None
            and not _is_number(initial)
            and not (numpy is not None and isinstance(initial, numpy.ndarray))
        ):
            if numpy is None:
                raise TypeError(
                    f"initial must be a number or None, not {type(initial).__name__} "
                    "(running values of many series need numpy)"
                )
            given = type(initial).__name__
            initial = numpy.asarray(initial)
            if initial.dtype.kind not in "fiub":  # text, objects: no running values
                raise TypeError(f"initial must be a float or float64 running values, not {given}")
        if _is_number(initial) or (numpy is not None and isinstance(initial, numpy.ndarray) and initial.ndim == 0):
            initial = _running_number(initial)
        elif initial is not None and initial.dtype != numpy.float64:
            raise TypeError(
                f"initial has dtype {initial.dtype}, not float64 (running values are "
                "doubles); convert it explicitly, e.g. initial.astype(numpy.float64)"
            )
        self.initial = initial
        self.values: Any = None

    def __call__(self, shape: Tuple[int, ...]) -> Tuple[Any, bool]:
        """running_for: the running values for series of this shape without axis."""
        start = UNSTARTED if self.initial is None else self.initial
        if numpy is None:  # one series
            self.values = memoryview(array.array("d", [start])).cast("B").cast("d", [])
        elif isinstance(start, float):
            self.values = numpy.full(shape, start)
        else:
            if not _broadcasts(start.shape, shape):
                raise ValueError(
                    f"initial has shape {start.shape}, which does not broadcast to "
                    f"series' shape without axis, {shape}"
                )
            self.values = numpy.array(numpy.broadcast_to(start, shape), numpy.float64, order="C")
        if numpy is not None:
            bits = self.values.reshape(-1).view(numpy.uint64)  # (C order: a view)
            bits[bits == _QUIETS_TO_UNSTARTED] = _QUIETS_TO_UNSTARTED + 1
        elif struct.pack("<d", self.values[()]) == struct.pack("<Q", _QUIETS_TO_UNSTARTED):
            self.values[()] = struct.unpack("<d", struct.pack("<Q", _QUIETS_TO_UNSTARTED + 1))[0]
        return self.values, True

    def state(self) -> Any:
        """The running values after the last element: a float for one series,
        else a float64 numpy array of series' shape without axis."""
        if numpy is None:
            return float(self.values[()])
        return float(self.values[()]) if self.values.ndim == 0 else self.values


def _running_number(value: Any) -> float:
    """One running value, as the double it is: a float, or an int or a
    numpy scalar that a double holds exactly."""
    if isinstance(value, bool) or (numpy is not None and isinstance(value, numpy.bool_)):
        raise TypeError("initial must be a running value, not True or False")
    if numpy is not None and isinstance(value, (numpy.generic, numpy.ndarray)):
        kind = value.dtype.kind
        number: Any = value[()]  # type: ignore[index]  # the scalar (of a 0-d array too)
        if kind == "f" and value.dtype.itemsize <= 8:
            return float(number)
        if kind not in "iu":
            raise TypeError(f"initial must be a real number, not {value.dtype}")
        value = int(number)
    if isinstance(value, float):
        return value
    if isinstance(value, int):
        try:
            exact = float(value)
        except OverflowError:
            exact = math.inf
        if exact != value:
            raise ValueError(f"initial {value} is not a double exactly; convert it explicitly, " "e.g. float(initial)")
        return exact
    hint = "; convert it explicitly, e.g. float(initial)" if isinstance(value, numbers.Real) else ""
    raise TypeError(f"initial must be a float or float64 running values, not " f"{type(value).__name__}{hint}")


def new_floats(length: int) -> "array.array[float]":
    return array.array("f", bytes(4 * length))


def smooth_arrays(
    series: Any,
    alpha: Any,
    out: Any,
    axis: int,
    workers: Optional[int],
    running_for: Optional[Callable[[Tuple[int, ...]], Tuple[Any, bool]]] = None,
    skipna: bool = False,
    alpha_takes: Optional[str] = None,
) -> Any:
    """The checked call on arrays and buffers. running_for (a Carry, the
    Smoother's): given series' shape without axis, the running values to
    start from and write back, and whether they hold running values yet
    (resume). skipna: NaN elements of series (and masked ones) are skipped.
    alpha_takes: for an entry that takes no array as alpha by position
    (pandas' DataFrame), what it takes, for the refusal of anything but a
    number here."""
    axis = int_argument("axis", axis)
    skipna = bool_argument("skipna", skipna)
    s = Argument("series", series, skipna=skipna)
    factor = fixed_factor_bits(alpha)
    why = factor_refusal(alpha) if factor is None else None
    if why is not None:
        raise TypeError(why)
    if factor is None and alpha_takes is not None:
        refuse_alpha(alpha, alpha_takes)
    a = Argument("alpha", alpha if factor is None else single_factor(factor, s.shape))
    # Any alpha broadcasts, a buffer as the numpy array over it that locate()
    # makes; without numpy (1-D only) it must be series' length.
    broadcast = needs_broadcast(s.shape, a.shape)
    axis = axis_index(axis, s.shape)
    length = s.shape[axis]
    if length > _MAX_LENGTH:
        raise ValueError(f"{length} elements is more than Trelvane's limit of {_MAX_LENGTH}")
    workers = check_workers(workers)
    if out is None:
        if s.is_numpy or len(s.shape) > 1:
            out = numpy.empty(s.shape, numpy.float32)
        else:
            out = new_floats(s.length)
    o = Argument("out", out, writable=True)
    if o.shape != s.shape:
        raise ValueError(shapes_differ("out", o.shape, "series", s.shape))
    for arg in (s, a, o):
        arg.locate()
    if numpy is not None and not o.data.flags.aligned:
        raise ValueError("out is not aligned to 4 bytes (the start of a float)")
    for arg in (s, a):
        _separate(arg, o)  # alpha before it is broadcast: a copy of it is a small one
    if broadcast:
        a.data = numpy.broadcast_to(a.data, s.shape)  # stride 0 where it repeats: no copy
    if running_for is None:
        run(s.data, a.data, o.data, axis, workers, None, False, skipna)
    else:
        running, resume = running_for(s.shape[:axis] + s.shape[axis + 1 :])
        if length:
            run(s.data, a.data, o.data, axis, workers, running, resume, skipna)
    return out
