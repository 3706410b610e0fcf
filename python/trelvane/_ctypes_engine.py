"""The ctypes engine: the library's function called through ctypes, slice
by slice, on a pool of Python threads (ctypes releases the GIL during each
call). For the Windows wheels and the release zip, where there is no native
engine; also whenever TRELVANE_LIBRARY names the library to compute with.

run() takes arrays that the argument rules (_rules.py) have checked. A call
on threads is sound: every worker computes under the calling thread's
floating-point environment (the C runtime's fegetenv/fesetenv; without them
the call runs in sequence); on Ctrl-C or a worker's exception no more
slices are handed out, and run() returns or raises only once no worker is
inside the caller's arrays; at interpreter shutdown it runs in sequence."""

from __future__ import annotations

import concurrent.futures
import concurrent.futures.thread  # now: importing it at shutdown fails
import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Callable, List, Optional

from . import _loading

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment]

# A thread gets at least this many elements, and slices this long at least
# (each slice is a Python-level call that holds the GIL between calls).
_SHARE = 1 << 17
_MIN_LENGTH = 1 << 13
# A broadcast alpha's factors are written or found for this many elements
# of slices at a time (one slice at least): a buffer of a thread's.
_BATCH = 1 << 14


def cores() -> int:
    """The cores this process may use: its CPU affinity mask's, where the
    system has one."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # (Windows, macOS)
        return os.cpu_count() or 1


def threads_for(workers: Optional[int], slices: int, length: int) -> int:
    """The number of threads for this many slices of this length: by the
    work, so that no thread gets a trivial share, and at most one a core;
    workers is an upper bound."""
    if slices <= 1 or length < _MIN_LENGTH:
        return 1
    cap = cores() if workers is None else min(workers, cores())
    return max(1, min(cap, slices, slices * length // _SHARE))


class _Environment:
    """The C runtime's fegetenv and fesetenv, or None where they are not found."""

    def __init__(self) -> None:
        self.get: Any = None
        self.set: Any = None
        names: List[Optional[str]] = (["ucrtbase", "msvcrt"] if sys.platform == "win32" else
                                      [ctypes.util.find_library("m"), ctypes.util.find_library("c")])
        for name in names:
            if not name:
                continue
            try:
                lib = ctypes.CDLL(name)
                get, set_ = lib.fegetenv, lib.fesetenv
            except (OSError, AttributeError):
                continue
            get.argtypes = set_.argtypes = [ctypes.c_void_p]
            get.restype = set_.restype = ctypes.c_int
            self.get, self.set = get, set_
            return

    def capture(self) -> Optional[Any]:
        """The calling thread's environment, or None when it cannot be read."""
        if self.get is None:
            return None
        env = ctypes.create_string_buffer(1024)  # more than any fenv_t
        return env if self.get(env) == 0 else None

    def run_in(self, env: Any, work: Callable[[], None]) -> None:
        """work() under env on this thread, then this thread's own again."""
        own = ctypes.create_string_buffer(1024)
        if self.get(own) != 0 or self.set(env) != 0:
            raise RuntimeError("trelvane: cannot apply the caller's floating-point environment")
        try:
            work()
        finally:
            self.set(own)


_environment = _Environment()
_shared: Optional[Any] = None  # (a pool of one thread per core, the process it belongs to)
_shared_lock = threading.Lock()


def _pool() -> concurrent.futures.ThreadPoolExecutor:
    """The pool kept from call to call (starting threads anew would cost
    more than a call on a short block). A forked child starts its own: the
    parent's threads are not in it."""
    global _shared
    with _shared_lock:
        if _shared is None or _shared[1] != os.getpid():
            size = cores()
            _shared = (concurrent.futures.ThreadPoolExecutor(max_workers=size, thread_name_prefix="trelvane"),
                       os.getpid())
        return _shared[0]


def _address(data: Any) -> Any:
    """(keep, address) of a C-contiguous buffer or numpy array."""
    if numpy is not None and isinstance(data, numpy.ndarray):
        return data, data.ctypes.data
    view = memoryview(data)
    floats = ctypes.c_float * (view.nbytes // 4)
    keep = floats.from_buffer(view) if not view.readonly else floats.from_buffer_copy(view)
    return keep, ctypes.addressof(keep)


def _contiguous(data: Any) -> Any:
    """data, or a contiguous copy of it: a numpy array (without numpy the
    argument rules have made every input a contiguous buffer)."""
    return data if memoryview(data).c_contiguous else numpy.ascontiguousarray(data)


def _row_addresses(data: Any) -> Any:
    """The address of every 1-D slice along the last axis of a numpy array,
    in C order of the other axes (int64: 8 bytes a slice)."""
    lead = data.shape[:-1]
    where = numpy.full(lead, data.ctypes.data, numpy.int64)
    for k, (n, stride) in enumerate(zip(lead, data.strides[:-1])):
        place = [1] * len(lead)
        place[k] = n
        where += (numpy.arange(n, dtype=numpy.int64) * stride).reshape(place)
    return where.reshape(-1)


def run(series: Any, alpha: Any, out: Any, axis: int, workers: Optional[int],
        running: Any = None, resume: bool = False) -> None:
    """Every 1-D slice along axis (arrays as the argument rules give them).
    The library's function returns no running value: running must be None."""
    if running is not None:
        raise TypeError("the ctypes engine carries no running values")
    fn = _loading.library().Trelvane
    if memoryview(series).ndim == 1:
        length = len(memoryview(series))
        if length:
            inputs = [_address(_contiguous(x)) for x in (series, alpha)]
            # The function writes contiguous floats: a strided out through a copy.
            direct = memoryview(out).c_contiguous
            result = out if direct else numpy.empty(length, numpy.float32)
            keep, o = _address(result)
            fn(inputs[0][1], inputs[1][1], length, o)
            if not direct:
                numpy.asarray(out)[...] = result
        return
    target = numpy.moveaxis(numpy.asarray(out), axis, -1)
    # The library wants each series contiguous: out is written in place when
    # axis is the last one, else into a buffer copied back at the end.
    direct = target.flags.c_contiguous
    result = target if direct else numpy.empty(target.shape, numpy.float32)
    s = numpy.ascontiguousarray(numpy.moveaxis(numpy.asarray(series), axis, -1))
    a = numpy.moveaxis(numpy.asarray(alpha), axis, -1)
    length = s.shape[-1]
    count = s.size // length if length else 0
    if count == 0:
        return
    step = 4 * length
    s0, o0 = s.ctypes.data, result.ctypes.data
    # The function reads each slice's factors contiguously. alpha as the
    # rules give it is often a broadcast (a number, (S, 1), (L,)): its
    # slices are then not copied into one block of series' size, but found
    # in place (each slice contiguous somewhere: rows, their addresses) or
    # written, a batch of slices at a time, into a buffer of the thread
    # (one factor per slice: each, its bits).
    rows = each = None
    if a.flags.c_contiguous or length == 1:
        a = numpy.ascontiguousarray(a)
    elif a.strides[-1] == 0:
        each = numpy.ascontiguousarray(a[..., 0]).reshape(-1).view(numpy.uint32)
    elif a.strides[-1] == 4:
        rows = _row_addresses(a)
    else:
        a = numpy.ascontiguousarray(a)
    a0 = a.ctypes.data
    stop = threading.Event()
    batch = min(count, max(1, _BATCH // length))  # slices whose factors are found at once
    spare: List[Any] = []  # factor buffers of parts done, for the next (no allocation a part)
    uniform = each is not None and not any(a.strides)  # one number: a buffer is written once

    def slices(first: int, last: int) -> None:
        if each is not None:  # this thread's, while it runs these
            if spare:
                factors = spare.pop()
            else:
                factors = numpy.empty((batch, length), numpy.uint32)
                if uniform:
                    factors.fill(each[0])
        try:
            for start in range(first, last, batch):
                n = min(batch, last - start)
                if each is not None:
                    if not uniform:  # (numpy writes them holding the GIL)
                        factors[:n] = each[start:start + n, None]
                    where: Any = range(factors.ctypes.data, factors.ctypes.data + n * step, step)
                elif rows is not None:
                    where = rows[start:start + n].tolist()
                else:
                    where = range(a0 + start * step, a0 + (start + n) * step, step)
                for k, f in zip(range(start, start + n), where):
                    if stop.is_set():
                        return
                    fn(s0 + k * step, f, length, o0 + k * step)
        finally:
            if each is not None:
                spare.append(factors)

    threads = threads_for(workers, count, length)
    env = _environment.capture() if threads > 1 else None
    if threads == 1 or env is None:
        slices(0, count)
    else:
        _on_threads(slices, count, threads, env, stop)
    if not direct:
        target[...] = result


def _part(slices: Callable[[int, int], None], first: int, last: int) -> Callable[[], None]:
    return lambda: slices(first, last)


def _on_threads(slices: Callable[[int, int], None], count: int, threads: int, env: Any,
                stop: threading.Event) -> None:
    """slices() over parts of range(count) on the pool, each under env."""
    parts = max(threads, min(count, 4 * threads))
    bounds = [count * t // parts for t in range(parts + 1)]
    futures: List[concurrent.futures.Future[None]] = []
    try:
        pool = _pool()
        for t in range(parts):
            futures.append(pool.submit(_environment.run_in, env, _part(slices, bounds[t], bounds[t + 1])))
    except RuntimeError:  # at interpreter shutdown: no new threads; the rest in sequence
        pass
    first: Optional[BaseException] = None
    try:
        for t in range(len(futures), parts):
            slices(bounds[t], bounds[t + 1])
    except BaseException as e:  # noqa: B902 (Ctrl-C as well)
        first = e
        stop.set()
    pending = set(futures)
    while pending:
        try:
            done, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_EXCEPTION)
            for f in done:
                if f.exception() is not None and first is None:
                    first = f.exception()
                    stop.set()
        except BaseException as e:  # noqa: B902: stop handing out slices, and wait for the rest
            stop.set()
            if first is None:
                first = e
    if first is not None:
        raise first
