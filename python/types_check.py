"""What the type hints promise, checked by mypy (test python_types); never run."""

import array
import ctypes
from typing import Any, assert_type

import numpy
import numpy.typing

import trelvane

floats = array.array("f", [10, 11, 12])
block = numpy.zeros((4, 100), numpy.float32)
buffer = memoryview(bytearray(12)).cast("f")

assert_type(trelvane.smooth(floats, floats), "array.array[float]")
assert_type(trelvane.smooth(block, block, axis=0, workers=2), numpy.typing.NDArray[numpy.float32])
assert_type(trelvane.smooth(floats, floats, out=buffer), memoryview)
assert_type(trelvane.smooth(floats, block[0], floats), "array.array[float]")
assert_type(trelvane.smooth(block, block, block), numpy.typing.NDArray[numpy.float32])
assert_type(trelvane.smooth(block, 0.1), numpy.typing.NDArray[numpy.float32])
assert_type(trelvane.smooth(floats, numpy.float32(0.1)), "array.array[float]")
assert_type(trelvane.library(), ctypes.CDLL)
assert_type(trelvane.__version__, str)
pandas_result: Any = trelvane.smooth(object(), object())
