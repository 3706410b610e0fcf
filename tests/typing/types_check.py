"""What the type hints promise, checked by mypy --strict (test python_types)
with types_refused.py, what they refuse; never run."""

import array
import ctypes
import datetime
from fractions import Fraction
from typing import Any, Union, assert_type

import numpy
import numpy.typing
import pandas  # type: ignore[import]  # pandas 1.5 has no hints: its objects are Any

import trelvane

Floats = numpy.typing.NDArray[numpy.float32]
floats = array.array("f", [10, 11, 12])
line = numpy.zeros(100, numpy.float32)
block = numpy.zeros((4, 100), numpy.float32)
cast = memoryview(bytearray(12)).cast("f")
c_floats = (ctypes.c_float * 3)()


class Labelled:
    """What pandas-stubs make of a Series or a DataFrame, in short: to
    smooth() it is pandas data, and comes back as itself."""

    iloc: object = None
    loc: object = None


# series and alpha: float32 arrays and buffers of C floats; out comes back.
assert_type(trelvane.smooth(floats, floats), "array.array[float]")
assert_type(trelvane.smooth(memoryview(floats), cast), "array.array[float]")
assert_type(trelvane.smooth(c_floats, floats), "array.array[float]")
assert_type(trelvane.smooth(line, floats), Floats)
assert_type(trelvane.smooth(block, block, axis=0, workers=2), Floats)
assert_type(trelvane.smooth(block, block, axis=numpy.int64(0), workers=numpy.int64(2)), Floats)
assert_type(trelvane.smooth(block, line[None, :], workers=None), Floats)
assert_type(trelvane.smooth(floats, floats, out=cast), memoryview)
assert_type(trelvane.smooth(floats, line, floats), "array.array[float]")
assert_type(trelvane.smooth(floats, floats, c_floats), "ctypes.Array[ctypes.c_float]")
assert_type(trelvane.smooth(block, block, block), Floats)
assert_type(trelvane.smooth(numpy.zeros(3, "float32"), floats), Floats)  # a dtype mypy cannot see
# alpha: one number, the factor of every element.
assert_type(trelvane.smooth(block, 0.1), Floats)
assert_type(trelvane.smooth(block, 1), Floats)
assert_type(trelvane.smooth(floats, numpy.float32(0.1)), "array.array[float]")
assert_type(trelvane.smooth(floats, numpy.float64(0.1)), "array.array[float]")
assert_type(trelvane.smooth(floats, numpy.int64(1), cast), memoryview)
# pandas: Any to mypy, and so is what smooth() gives; with hints, its own type.
frame = pandas.DataFrame(block.T)
assert_type(frame, Any)
assert_type(trelvane.smooth(frame, 0.1), Any)
assert_type(trelvane.smooth(frame, frame), Any)
assert_type(trelvane.smooth(frame[0], frame[1]), Any)
assert_type(trelvane.smooth(line, frame[0]), Floats)
assert_type(trelvane.smooth(Labelled(), 0.1), Labelled)
assert_type(trelvane.smooth(Labelled(), Labelled()), Labelled)
assert_type(trelvane.smooth(line, Labelled()), Floats)
# Not told apart by mypy, and refused at run time: array('d') is
# array[float] as array('f') is, and memoryview is not generic.
assert_type(trelvane.smooth(array.array("d", [1.0]), floats), "array.array[float]")
assert_type(trelvane.smooth(memoryview(b"\0\0\0\0"), floats), "array.array[float]")

# Smoother: as smooth(), without pandas.
smoother = trelvane.Smoother(axis=numpy.int64(0), workers=2)
assert_type(smoother(block, block), Floats)
assert_type(smoother(block, line[None, :]), Floats)
assert_type(smoother(floats, 0.1), "array.array[float]")
assert_type(smoother(floats, floats, cast), memoryview)
assert_type(smoother(line, numpy.float32(0.1), line), Floats)
assert_type(smoother.value, Union[float, numpy.typing.NDArray[numpy.float64], None])
assert_type(smoother.axis, int)
assert_type(smoother.workers, Union[int, None])

# factor() and factors().
assert_type(trelvane.factor(span=10), float)
assert_type(trelvane.factor(alpha=numpy.float32(0.1)), float)
assert_type(trelvane.factor(com=Fraction(9)), float)
assert_type(trelvane.factor(halflife=numpy.int64(5)), float)
times = numpy.array(["2024-01-02T09:00", "2024-01-02T09:05"], "datetime64[s]")
assert_type(trelvane.factors(times, numpy.timedelta64(5, "m")), Floats)
assert_type(trelvane.factors(times, datetime.timedelta(minutes=5)), Floats)
assert_type(trelvane.factors(times, "5min"), Floats)
assert_type(trelvane.factors(numpy.arange(3.0), 2), Floats)
assert_type(trelvane.factors([0.0, 1.5, 4], 2.0), Union[Floats, "array.array[float]"])
assert_type(trelvane.factors(list(times), "5min"), Union[Floats, "array.array[float]"])
assert_type(trelvane.factors(frame.index, "5min"), Any)
assert_type(trelvane.smooth(floats, trelvane.factors([0.0, 1.0, 2.0], 1.0)), "array.array[float]")
assert_type(trelvane.smooth(frame, trelvane.factors(frame.index, "5min")), Any)

assert_type(trelvane.library(), ctypes.CDLL)
assert_type(trelvane.engine, str)
assert_type(trelvane.__version__, str)
