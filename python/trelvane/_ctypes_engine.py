"""The ctypes engine: the library's function called through ctypes, slice
by slice, on a pool of Python threads of its own (ctypes releases the GIL
during each call). For the Windows wheels and the release zip, where there
is no native engine; also whenever TRELVANE_LIBRARY names the library to
compute with.

run() takes arrays that the argument rules (_rules.py) have checked. A call
on threads is sound: every worker computes under the calling thread's
floating-point environment (the C runtime's fegetenv/fesetenv; without them
the call runs in sequence), and the exception flags raised on the workers
are raised on the caller; on Ctrl-C or a worker's exception no more slices
are handed out, and run() returns or raises only once no worker is inside
the caller's arrays. Where no thread can start (at interpreter shutdown,
or the system refuses one) it runs on the workers there are, or in
sequence. A signal's handler that forks during a call leaves the parent's
call as it was; the child's ends at once, with a RuntimeError unless every
part was done."""

from __future__ import annotations

import _thread
import array
import ctypes
import ctypes.util
import math
import os
import platform
import queue
import sys
from typing import Any, Callable, Dict, List, Optional, Tuple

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


# FE_ALL_EXCEPT of the C runtimes whose exception flags are known here
# (none: the workers' flags are not passed on).
_ALL_FLAGS = {"x86_64": 0x3D, "AMD64": 0x1F if sys.platform == "win32" else 0x3D, "i686": 0x3D,
              "x86": 0x1F, "aarch64": 0x1F, "arm64": 0x1F}.get(platform.machine(), 0)


class _Environment:
    """The C runtime's fegetenv and fesetenv, or None where they are not
    found; and its exception flags (fetestexcept, feclearexcept,
    feraiseexcept), or no flags."""

    def __init__(self) -> None:
        self.get: Any = None
        self.set: Any = None
        self.flags: Any = None  # (test, clear, raise)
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
            try:
                flags = (lib.fetestexcept, lib.feclearexcept, lib.feraiseexcept)
            except AttributeError:
                return
            for f in flags:
                f.argtypes, f.restype = [ctypes.c_int], ctypes.c_int
            if _ALL_FLAGS:
                self.flags = flags
            return

    def capture(self) -> Optional[Any]:
        """The calling thread's environment, or None when it cannot be read."""
        if self.get is None:
            return None
        env = ctypes.create_string_buffer(1024)  # more than any fenv_t
        return env if self.get(env) == 0 else None

    def run_in(self, env: Any, work: Callable[[], None]) -> int:
        """work() under env on this thread, then this thread's own again;
        the exception flags that work() raised."""
        own = ctypes.create_string_buffer(1024)
        if self.get(own) != 0 or self.set(env) != 0:
            raise RuntimeError("trelvane: cannot apply the caller's floating-point environment")
        try:
            if self.flags:
                self.flags[1](_ALL_FLAGS)
            work()
            return int(self.flags[0](_ALL_FLAGS)) if self.flags else 0
        finally:
            self.set(own)

    def pass_on(self, raised: int) -> None:
        """Raises on this thread the flags raised on others that it lacks."""
        if self.flags and raised:
            missing = raised & ~self.flags[0](_ALL_FLAGS)
            if missing:
                self.flags[2](missing)


_environment = _Environment()


class _Stop:
    """The flag that stops a call's parts (its slices look at it before
    each one). Raised without a lock: a forked child can find a lock held
    for ever by a thread that stayed in the parent."""

    __slots__ = ("raised",)

    def __init__(self) -> None:
        self.raised = False

    def set(self) -> None:
        self.raised = True

    def is_set(self) -> bool:
        return self.raised


_CLOSED = object()  # the owner of a part that no worker may start


class _Call:
    """One threaded call: its parts, which worker runs each, and what each
    gave. A worker takes a part by making itself its owner (dict.setdefault
    is one step under the GIL); the caller closes the call by owning every
    part left. The record of who runs what is kept here, not in the
    caller's variables, so that a KeyboardInterrupt at any point of the
    caller loses none of it."""

    def __init__(self, slices: Callable[[int, int], None], bounds: List[int], env: Any,
                 stop: _Stop) -> None:
        self.slices, self.bounds, self.env, self.stop = slices, bounds, env, stop
        self.owners: Dict[int, object] = {}  # part: the worker running it, or _CLOSED
        self.done: Dict[int, Any] = {}  # part a worker ran: its exception flags, or its exception
        self.finished: queue.SimpleQueue[int] = queue.SimpleQueue()  # wakes the caller

    def work(self) -> None:
        """Runs parts (on a worker) until none is left, or the call stops."""
        me = object()
        for k in range(len(self.bounds) - 1):
            if self.stop.is_set():
                return
            if self.owners.setdefault(k, me) is not me:
                continue
            part = _part(self.slices, self.bounds[k], self.bounds[k + 1])
            try:
                result: Any = _environment.run_in(self.env, part)
            except BaseException as e:  # noqa: B902 (the caller raises it)
                self.stop.set()
                result = e
            self.done[k] = result
            self.finished.put(k)

    def close(self) -> None:
        """From now on no worker starts a part of this call."""
        for k in range(len(self.bounds) - 1):
            self.owners.setdefault(k, _CLOSED)

    def under_way(self) -> int:
        """The parts that workers have taken and not finished (the call closed)."""
        return sum(owner is not _CLOSED for owner in list(self.owners.values())) - len(self.done)

    def wait(self) -> None:
        """Until a part finishes, or a moment has passed."""
        try:
            self.finished.get(timeout=0.05)
        except queue.Empty:
            pass


def _work(calls: queue.SimpleQueue[_Call]) -> None:
    """A worker: parts of the calls that it is given, for as long as the
    process lives."""
    while True:
        call = calls.get()
        call.work()
        del call  # (not to keep its arrays until the next call)


class _Pool:
    """Workers kept from call to call (starting threads anew would cost
    more than a call on a short block): at most one a core, started as
    calls want them. No lock of its own: a signal's handler may run in the
    caller at any point, call again or fork.

    The workers are daemon threads started by _thread, which does not wait
    for the new thread as threading.Thread.start() does: a child forked
    during that wait would wait for ever for a thread left in the parent."""

    def __init__(self) -> None:
        self.pid = os.getpid()
        self.calls: queue.SimpleQueue[_Call] = queue.SimpleQueue()
        self.cores = cores()
        self.slots = list(range(self.cores))  # workers not started (list.pop takes one in one step)
        self.workers: List[int] = []  # the thread ids of those running

    def grow(self, want: int) -> int:
        """Starts workers until want have been started, as far as the cores
        go and the system lets it; the number running."""
        while self.cores - len(self.slots) < want:
            try:
                slot = self.slots.pop()
            except IndexError:
                break
            try:
                worker = _thread.start_new_thread(_work, (self.calls,))
            except RuntimeError:  # at interpreter shutdown, or the system refuses a thread
                self.slots.append(slot)
                break
            self.workers.append(worker)
        return len(self.workers)


_shared = _Pool()


def _pool() -> _Pool:
    """The process's pool. A forked child starts its own: the parent's
    workers are not in it."""
    global _shared
    pool = _shared
    if pool.pid != os.getpid():
        pool = _shared = _Pool()
    return pool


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


def _hold() -> float:
    """The element that, with the factor 0, leaves a running value r as it
    is: the step adds take = 0 * x, which must be the zero that changes no
    sum under this thread's rounding mode: -0, but +0 when rounding down
    (where +0 + -0 is -0). keep = 1 - 0 and r * 1 are exact."""
    zero = 0.0
    return 1.0 if math.copysign(1.0, zero + -zero) < 0 else -1.0


def _skipping(series: Any, alpha: Any, axis: int) -> Optional[Tuple[Any, Any, Any]]:
    """skipna on the library's function, which skips nothing: the series
    and factors to run instead, and where the output is to be NaN (the
    elements before each series' first number), or None when no element is
    missing. A missing element becomes _hold() with the factor 0, and a
    series' first number moves to its element 0, the elements up to it
    held (its own factor is never read)."""
    if numpy is None:  # one series, a contiguous buffer
        x = array.array("f", memoryview(series).tobytes())
        missing = [v != v for v in x]
        if not any(missing):
            return None
        a = array.array("f", memoryview(alpha).tobytes())
        first = missing.index(False) if False in missing else len(x)
        hold = _hold()
        for t, gone in enumerate(missing):
            if gone or 1 <= t <= first:
                x[t], a[t] = hold, 0.0
        if 0 < first < len(x):
            x[0] = memoryview(series)[first]
        return x, a, range(first)
    xs = numpy.moveaxis(numpy.asarray(series), axis, -1)
    missing = numpy.isnan(xs)
    if not missing.any():
        return None
    length = xs.shape[-1]
    present = ~missing
    first = numpy.where(present.any(-1), present.argmax(-1), length)[..., None]
    t = numpy.arange(length)
    held = missing | ((t >= 1) & (t <= first))
    x = numpy.where(held, numpy.float32(_hold()), xs)
    starts = numpy.take_along_axis(xs, numpy.minimum(first, length - 1), -1)[..., 0]
    x[..., 0] = numpy.where(first[..., 0] < length, starts, x[..., 0])
    a = numpy.where(held, numpy.float32(0), numpy.moveaxis(numpy.asarray(alpha), axis, -1))
    return numpy.moveaxis(x, -1, axis), numpy.moveaxis(a, -1, axis), numpy.moveaxis(t < first, -1, axis)


def run(series: Any, alpha: Any, out: Any, axis: int, workers: Optional[int],
        running: Any = None, resume: bool = False, skipna: bool = False) -> None:
    """Every 1-D slice along axis (arrays as the argument rules give them).
    The library's function returns no running value: running must be None."""
    if running is not None:
        raise TypeError("the ctypes engine carries no running values")
    skipped = _skipping(series, alpha, axis) if skipna else None
    if skipped is not None:
        series, alpha, lead = skipped
        run(series, alpha, out, axis, workers)
        if numpy is None:
            view = memoryview(out)
            for t in lead:
                view[t] = math.nan
        else:
            numpy.asarray(out)[lead] = numpy.float32("nan")
        return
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
    stop = _Stop()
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
        most = cores() if workers is None else min(workers, cores())
        _on_threads(slices, count, threads, most, env, stop)
    if not direct:
        target[...] = result


def _part(slices: Callable[[int, int], None], first: int, last: int) -> Callable[[], None]:
    return lambda: slices(first, last)


def _on_threads(slices: Callable[[int, int], None], count: int, threads: int, most: int, env: Any,
                stop: _Stop) -> None:
    """slices() over parts of range(count) for this many threads, each part
    under env, on as many workers of the pool at once as there are parts
    (most at most); in sequence on the caller where no worker can start."""
    parts = max(threads, min(count, 4 * threads))
    bounds = [count * t // parts for t in range(parts + 1)]
    pool = _pool()
    want = min(parts, most)
    # (Once the interpreter is finalizing, workers can no longer take the GIL.)
    helpers = 0 if sys.is_finalizing() else min(want, pool.grow(want))
    if helpers == 0:
        slices(0, count)
        return
    call = _Call(slices, bounds, env, stop)
    parent = pool.pid  # the process its workers are in (a fork may have come since)
    first: Optional[BaseException] = None
    try:
        for _ in range(helpers):
            pool.calls.put(call)
        while len(call.done) < parts and not stop.is_set() and os.getpid() == parent:
            call.wait()
    except BaseException as e:  # noqa: B902 (Ctrl-C as well)
        first = e
    while True:
        # No part starts from here on, and those under way are waited for,
        # through Ctrl-C; but in a forked child the workers that hold them
        # stayed in the parent.
        try:
            stop.raised = True
            call.close()
            if os.getpid() != parent or call.under_way() == 0:
                break
            call.wait()
        except BaseException as e:  # noqa: B902
            if first is None:
                first = e
    if len(call.done) < parts and os.getpid() != parent:
        raise RuntimeError("trelvane: the process forked during the call, and its threads "
                           "stayed in the parent") from first
    raised = 0
    for result in list(call.done.values()):
        if isinstance(result, BaseException):
            if first is None:
                first = result
        else:
            raised |= result
    if first is not None:
        raise first
    _environment.pass_on(raised)
