"""trelvane.Smoother: a series smoothed chunk by chunk, exactly as one call
on the whole series would smooth it."""

from __future__ import annotations

import contextlib
import os
import sys
import threading
import weakref
from typing import TYPE_CHECKING, Any, Iterator, Optional, SupportsIndex, Tuple, Union, overload

from . import _rules
from ._engines import engine

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment]

if TYPE_CHECKING:
    import array

    import numpy.typing

    from ._hints import Buffer, Factors, Floats, Input, Out


class Smoother:
    """Smooths a series that comes in chunks, with the bits of one smooth()
    call on the whole series.

    For a new bar at a time, or a series longer than one call takes: it
    carries the exact double running value r from each chunk to the next.

    Formula
    -------
    As in smooth(): the first element it ever sees starts the average (its
    factor is not read); every later one, element 0 of a later chunk
    included, is a step with its own factor: keep = 1 - alpha and
    take = alpha * x in float32, then r = r * keep and r = r + take, two
    separately rounded double operations; out = float32(r). An empty first
    chunk starts nothing.

    Chunks
    ------
    s(chunk, alpha, out=None) takes what smooth() takes, pandas aside: numpy
    float32 arrays or float buffers (nothing converted silently), alpha one
    number (rounded to float32 to nearest) or an array of chunk's shape (a
    numpy one may broadcast to it), out as in smooth(). Chunks of more
    dimensions hold one series per 1-D slice along axis, with a running
    value each; workers works as in smooth() (by default as many threads as
    the work pays for; a number is an upper bound; the result never depends
    on it). skipna=True skips missing elements as smooth() does, a gap
    that spans chunks too. value is the running values, float64 (None
    before the first element). A Smoother pickles, to move between
    processes (e.g. with Dask).

    Refused: what smooth() refuses, with the same errors; pandas data; a
    chunk whose shape across axis differs from the first chunk's
    (ValueError); a call that starts inside another call on the same
    Smoother, on the same thread (a signal handler, a callback of an
    argument: RuntimeError). A call that raises part way (KeyboardInterrupt,
    a failed block) leaves the running values as they were before it: the
    same chunk may be given again.

    Threads
    -------
    A Smoother may be shared by threads. Each call holds the Smoother's
    lock from start to end, and a thread that finds it held waits for it
    (holding nothing else: the engine computes with the GIL released), so
    concurrent calls run one after another, in the order the lock is taken,
    and give the results of the calls made in that order. value and
    pickling wait for a call in progress as well.

    Engine
    ------
    It needs the native engine (trelvane.engine == "native"); on the ctypes
    engine Smoother() raises RuntimeError: the library's function returns
    no running value, so a chunk could not resume exactly where the last
    one ended.

    Example
    -------
    >>> import numpy, trelvane
    >>> s = trelvane.Smoother()
    >>> s(numpy.array([1, 3], numpy.float32), 0.5)
    array([1., 2.], dtype=float32)
    >>> s.value
    2.0
    >>> s(numpy.array([5], numpy.float32), 0.5)   # the last of one call on 1, 3, 5
    array([3.5], dtype=float32)
    """

    def __init__(
        self, *, axis: SupportsIndex = -1, workers: Optional[SupportsIndex] = None, skipna: bool = False
    ) -> None:
        if engine != "native":
            raise RuntimeError(
                "trelvane.Smoother needs the native engine, and this is the ctypes engine: "
                "the library's function returns no running value, so a chunk could not resume "
                "exactly where the last one ended (build the package with its engine, "
                "and leave TRELVANE_LIBRARY unset)"
            )
        axis = _rules.int_argument("axis", axis)
        workers = _rules.check_workers(workers)
        self.axis = axis
        self.workers = workers
        self.skipna = _rules.bool_argument("skipna", skipna)
        self._shape: Optional[Tuple[int, ...]] = None  # of the running values
        self._running: Optional[bytearray] = None  # float64, C order; None: not started
        self._lock = threading.Lock()  # held for a call
        self._caller: Optional[int] = None  # the thread that holds it
        self._orphaned = False  # forked while another thread was in a call
        _every.add(self)

    def _forked(self, survivor: int) -> None:
        """In a forked child, whose only thread is survivor: a call that
        another thread was inside never ends here."""
        if self._lock.locked() and self._caller != survivor:
            self._orphaned = True
            self._lock = threading.Lock()

    @contextlib.contextmanager
    def _held(self) -> Iterator[None]:
        """The Smoother to this thread alone, once any other thread's call
        has ended."""
        me = threading.get_ident()
        if self._orphaned:
            raise RuntimeError(
                "this process forked while another thread was in a call on this "
                "Smoother: that call never ends here, so its running values are unknown"
            )
        if self._caller == me:  # (only this thread sets its own ident)
            raise RuntimeError(
                "this Smoother is already in a call on this thread: a call, value or "
                "pickling cannot start inside one (from a signal handler or a callback)"
            )
        with self._lock:
            self._caller = me
            try:
                yield
            finally:
                self._caller = None

    def _running_for(self, shape: Tuple[int, ...]) -> Tuple[Any, bool]:
        if self._shape is None:
            self._shape = shape
        elif shape != self._shape:
            raise ValueError(
                f"this chunk holds other series than the first: without axis its "
                f"shape is {shape}, the first chunk's {self._shape}; every chunk must "
                "hold the same series, with one running value each (a new Smoother "
                "starts others)"
            )
        if self._running is None:  # every series unstarted
            count = 1
            for n in shape:
                count *= n
            self._running = bytearray(_rules.UNSTARTED_BITS.to_bytes(8, sys.byteorder) * count)
        return self._view(), True

    def _view(self) -> Any:
        assert self._running is not None and self._shape is not None
        if numpy is not None:
            return numpy.frombuffer(self._running, numpy.float64).reshape(self._shape)
        return memoryview(self._running).cast("d", list(self._shape))

    @overload
    def __call__(self, series: Input, alpha: Factors, out: Out) -> Out:
        ...

    @overload
    def __call__(self, series: Floats, alpha: Factors, out: None = None) -> Floats:
        ...

    @overload
    def __call__(self, series: Buffer, alpha: Factors, out: None = None) -> array.array[float]:
        ...

    def __call__(self, series: Any, alpha: Any, out: Any = None) -> Any:
        """The next chunk of series, smoothed with its factors alpha: out
        when given, else a new array of the chunk's kind (as smooth())."""
        with self._held():
            resume = self._running is not None
            # A call that raises part way (a signal, a failed block) leaves
            # some series advanced and others not: their running values go
            # back to these, so that the chunk can be given again.
            shape, saved = self._shape, None if self._running is None else bytes(self._running)
            try:
                return _rules.smooth_arrays(series, alpha, out, self.axis, self.workers, self._running_for, self.skipna)
            except BaseException:
                self._shape = shape
                if saved is None or self._running is None:
                    self._running = None
                else:
                    self._running[:] = saved
                raise
            finally:
                if not resume and self._running is not None and not self._length_of(series):
                    self._running = None  # an empty first chunk starts nothing

    def _length_of(self, series: Any) -> int:
        shape = memoryview(series).shape if numpy is None else numpy.shape(series)
        return int(shape[self.axis]) if shape else 0

    @property
    def value(self) -> Union[float, numpy.typing.NDArray[numpy.float64], None]:
        """The running values r, float64: a float for one series, else an
        array of the chunks' shape without axis; None before the first
        element."""
        with self._held():
            if self._running is None:
                return None
            view = self._view()
            if numpy is not None:
                copy = numpy.array(view)
                return float(copy) if copy.ndim == 0 else copy
            return view.tolist()

    def __reduce__(self) -> Any:
        with self._held():
            return (
                _restore,
                (
                    self.axis,
                    self.workers,
                    self._shape,
                    None if self._running is None else bytes(self._running),
                    self.skipna,
                ),
            )


def _restore(
    axis: int, workers: Optional[int], shape: Optional[Tuple[int, ...]], running: Optional[bytes], skipna: bool = False
) -> Smoother:
    s = Smoother(axis=axis, workers=workers, skipna=skipna)
    s._shape = shape
    s._running = None if running is None else bytearray(running)
    return s


# Every Smoother, for a forked child: one that another thread was inside at
# the fork would hold its lock there for ever, with its running values half
# written. The child refuses it instead (a call that the forking thread was
# inside itself goes on: its lock is released by that call).
_every: "weakref.WeakSet[Smoother]" = weakref.WeakSet()


def _after_fork_in_child() -> None:
    me = threading.get_ident()
    for smoother in list(_every):
        smoother._forked(me)


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)
