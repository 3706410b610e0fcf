"""trelvane.Smoother: a series smoothed chunk by chunk, exactly as one call
on the whole series would smooth it."""

from __future__ import annotations


from typing import TYPE_CHECKING, Any, Optional, SupportsIndex, Tuple, Union, overload

from . import _rules

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment]

if TYPE_CHECKING:
    import array

    import numpy.typing

    from ._hints import Buffer, Factors, Floats, Input, Out


class Smoother:
    """Smooths a series that comes in chunks (a new bar at a time, or a
    series longer than one call takes) and gives the bits of one call on
    the whole series: it carries the exact double running value from each
    chunk to the next.

        s = trelvane.Smoother()
        first = s(series[:1000], alpha[:1000])
        rest = s(series[1000:], alpha[1000:])   # == smooth(series, alpha)[1000:]

    The first element it ever sees starts the average, as in smooth(); every
    later one, element 0 of a later chunk included, is a step with its own
    factor. Chunks of more dimensions hold one series per 1-D slice along
    axis, one running value each; every chunk has the same shape but along
    axis. A chunk and its factors take the forms that smooth() takes
    (numpy float32 arrays, float buffers), out too; workers as in smooth().
    value is the running values (float64; None before the first element).
    A Smoother pickles (to move between processes, e.g. with Dask).

    It needs the native engine: the library's function, which the ctypes
    engine calls, returns no running value, so a chunk could not resume
    exactly where the last one ended."""

    def __init__(self, *, axis: SupportsIndex = -1, workers: Optional[SupportsIndex] = None) -> None:
        from . import engine
        if engine != "native":
            raise RuntimeError(
                "trelvane.Smoother needs the native engine, and this is the ctypes engine: "
                "the library's function returns no running value, so a chunk could not resume "
                "exactly where the last one ended (build the package with its engine, "
                "and leave TRELVANE_LIBRARY unset)")
        axis = _rules.whole("axis", axis)
        workers = _rules.check_workers(workers)
        self.axis = axis
        self.workers = workers
        self._shape: Optional[Tuple[int, ...]] = None  # of the running values
        self._running: Optional[bytearray] = None       # float64, C order; None: not started

    def _resume(self, shape: Tuple[int, ...]) -> Any:
        if self._shape is None:
            self._shape = shape
        elif shape != self._shape:
            raise ValueError(f"this chunk holds series of shape {shape} across axis, "
                             f"the first one {self._shape}")
        started = self._running is not None
        if self._running is None:
            count = 1
            for n in shape:
                count *= n
            self._running = bytearray(8 * count)
        return self._view(), started

    def _view(self) -> Any:
        assert self._running is not None and self._shape is not None
        if numpy is not None:
            return numpy.frombuffer(self._running, numpy.float64).reshape(self._shape)
        return memoryview(self._running).cast("d", list(self._shape))

    @overload
    def __call__(self, series: Input, alpha: Factors, out: Out) -> Out: ...
    @overload
    def __call__(self, series: Floats, alpha: Factors, out: None = None) -> Floats: ...
    @overload
    def __call__(self, series: Buffer, alpha: Factors, out: None = None) -> array.array[float]: ...

    def __call__(self, series: Any, alpha: Any, out: Any = None) -> Any:
        """The next chunk, smoothed (into out when given)."""
        started = self._running is not None
        try:
            return _rules.smooth_arrays(series, alpha, out, self.axis, self.workers, self._resume)
        finally:
            if not started and self._running is not None and not self._length_of(series):
                self._running = None  # an empty first chunk starts nothing

    def _length_of(self, series: Any) -> int:
        shape = memoryview(series).shape if numpy is None else numpy.shape(series)
        return int(shape[self.axis]) if shape else 0

    @property
    def value(self) -> Union[float, numpy.typing.NDArray[numpy.float64], None]:
        """The running values (float64: an array of the series' shape
        without axis, a float for one series), or None before the first
        element."""
        if self._running is None:
            return None
        view = self._view()
        if numpy is not None:
            copy = numpy.array(view)
            return float(copy) if copy.ndim == 0 else copy
        return view.tolist()

    def __reduce__(self) -> Any:
        return (_restore, (self.axis, self.workers, self._shape,
                           None if self._running is None else bytes(self._running)))


def _restore(axis: int, workers: Optional[int], shape: Optional[Tuple[int, ...]],
             running: Optional[bytes]) -> Smoother:
    s = Smoother(axis=axis, workers=workers)
    s._shape = shape
    s._running = None if running is None else bytearray(running)
    return s



