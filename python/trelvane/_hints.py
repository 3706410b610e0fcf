"""The types of the package's hints, shared by smooth() and Smoother: read
by mypy only (the modules import it under TYPE_CHECKING), so nothing here
runs, and numpy need not be installed."""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import array
    import ctypes
    from typing import Any, Protocol, TypeVar, Union

    import numpy
    import numpy.typing

    Floats = numpy.typing.NDArray[numpy.float32]
    # Buffers of C floats. To mypy, array('d') is array[float] as array('f')
    # is, and memoryview is not generic (a view of bytes and one cast to
    # 'f' are one type): those pass here, and are refused at run time.
    Buffer = Union["array.array[float]", memoryview, "ctypes.Array[ctypes.c_float]"]
    Input = Union[Buffer, Floats]
    # One number: the factor of every element.
    Number = Union[float, "numpy.floating[Any]", "numpy.integer[Any]"]
    Factors = Union[Input, Number]
    # Running values to start from: one number, or float64 values of the
    # series' shape without axis.
    Running = Union[float, int, "numpy.floating[Any]", "numpy.typing.NDArray[numpy.float64]"]
    Out = TypeVar("Out", "array.array[float]", memoryview, "ctypes.Array[ctypes.c_float]", Floats)

    class Labelled(Protocol):
        """pandas data, a Series or a DataFrame, by what sets it apart from
        arrays and buffers. pandas 1.5 ships no hints: without pandas-stubs
        its objects are Any to mypy, and so is smooth() of them."""

        @property
        def iloc(self) -> object:
            ...

        @property
        def loc(self) -> object:
            ...

    Pandas = TypeVar("Pandas", bound=Labelled)
