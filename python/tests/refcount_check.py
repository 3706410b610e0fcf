"""Reference and memory leaks of every call path of the package, for a
debug interpreter (sys.gettotalrefcount) and an engine built against it
(Py_DEBUG, so that its own Py_INCREF and Py_DECREF are counted):

    TRELVANE_PACKAGE=<staged package> python3.11-dbg python/tests/refcount_check.py [--calls N] [-v]

Each path runs a few hundred times to warm every cache, then N times
(10**4 by default) between two readings of sys.gettotalrefcount() and
sys.getallocatedblocks(), after a full collection each time. A leak of one
reference or block per call shows as N; the readings may move by a small
constant (SLACK). Every path that raises is a refusal that must raise: the
exception is checked, then dropped.

Two passes, each in a process of its own:
  buffers  numpy and pandas hidden: array('f'), memoryviews and ctypes
           arrays on every path that takes them (the rules included),
           judged on references and blocks;
  numpy    every path, numpy and pandas among them, judged on blocks only:
           Debian's numpy is not built with Py_DEBUG, so its own reference
           operations move no total, and the total drifts by a constant
           per call on any path through numpy without any leak.
Exit status 1 when any path grows, with a line for each; one closing line
a pass otherwise."""

import argparse
import array
import ctypes
import gc
import importlib
import os
import pickle
import subprocess
import sys

PASSES = ("buffers", "numpy")
if "--pass=buffers" in sys.argv:
    sys.modules["numpy"] = sys.modules["pandas"] = None  # (import numpy raises ImportError)
if os.environ.get("TRELVANE_PACKAGE"):
    sys.path.insert(0, os.environ["TRELVANE_PACKAGE"])
import trelvane  # not at the top: the package is found through the path set above


def optional(name):
    """The module, or None where it is not installed (or hidden)."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


numpy, pandas = optional("numpy"), optional("pandas")

WARM = 300
SLACK = 256  # references or blocks that a measurement may move (numpy's caches move tens)
NATIVE = trelvane.engine == "native"
PATHS = []  # (name, what it needs, one call)


def path(name, needs=()):
    def register(call):
        PATHS.append((name, tuple(needs), call))
        return call

    return register


def refused(error, call, *args, **kwargs):
    """call(*args, **kwargs), which must raise error."""
    try:
        call(*args, **kwargs)
    except error:
        return
    raise AssertionError(f"{call.__name__}{args} did not raise {error.__name__}")


def floats(n, value=1.0):
    return array.array("f", [value]) * n


# ------------------------------------------------------------ smooth(): the 1-D calls the engine takes itself

S8, A8 = floats(8, 2.0), floats(8, 0.25)
GAPS = array.array("f", [float("nan"), 1.0, float("nan"), 3.0] * 2)
C8 = (ctypes.c_float * 8)(*range(8))


@path("array('f'), array alpha, a new array")
def _():
    trelvane.smooth(S8, A8)


@path("array('f'), float alpha")
def _():
    trelvane.smooth(S8, 0.5)


@path("array('f'), int alpha and an int beyond 2**53 (the rules round it)")
def _():
    trelvane.smooth(S8, 1)
    trelvane.smooth(S8, 2**60)


@path("memoryviews, out given, axis and workers by keyword")
def _():
    out = floats(8)
    trelvane.smooth(memoryview(S8), memoryview(A8), out=memoryview(out), axis=-1, workers=1)
    trelvane.smooth(S8, A8, out, axis=0, workers=None)


@path("in place (out is series)")
def _():
    x = floats(8, 3.0)
    trelvane.smooth(x, A8, out=x)


@path("ctypes arrays (the rules take them)")
def _():
    out = (ctypes.c_float * 8)()
    trelvane.smooth(C8, C8, out=out)
    trelvane.smooth(memoryview(C8).cast("B").cast("f"), 0.5)


@path("numpy 1-D: array alpha, numpy.float32 alpha, out given", needs=["numpy"])
def _():
    x = numpy.ones(16, numpy.float32)
    trelvane.smooth(x, x)
    trelvane.smooth(x, numpy.float32(0.25))
    trelvane.smooth(x, 0.5, out=numpy.empty_like(x))


@path("numpy scalars and 0-d arrays as alpha (the rules)", needs=["numpy"])
def _():
    x = numpy.ones(16, numpy.float32)
    trelvane.smooth(x, numpy.float64(0.1))
    trelvane.smooth(x, numpy.array(0.5, numpy.float32))
    trelvane.smooth(x, numpy.int64(1))


# ------------------------------------------------------------ smooth(): the rules, on the engine's run()


@path("2-D rows, broadcast alpha (S, 1) and (L,)", needs=["numpy"])
def _():
    block = numpy.ones((4, 8), numpy.float32)
    trelvane.smooth(block, numpy.full((4, 1), 0.5, numpy.float32))
    trelvane.smooth(block, numpy.full(8, 0.5, numpy.float32), axis=-1)


@path("time-major (32, 16) along axis 0, out given", needs=["numpy"])
def _():
    block = numpy.ones((32, 16), numpy.float32)
    trelvane.smooth(block, 0.5, out=numpy.empty_like(block), axis=0)


@path("3-D along the middle, strided out", needs=["numpy"])
def _():
    block = numpy.ones((2, 6, 3), numpy.float32)
    out = numpy.empty((2, 6, 6), numpy.float32)[:, :, ::2]
    trelvane.smooth(block, block, out=out, axis=1)


@path("on threads: (2, 32768), workers=2 (the GIL released)", needs=["numpy"])
def _():
    trelvane.smooth(BIG, 0.5, out=BIG_OUT, workers=2)


@path("an input partly under out (copied first)", needs=["numpy"])
def _():
    x = numpy.ones(17, numpy.float32)
    trelvane.smooth(x[1:], x[1:], out=x[:-1])


@path("a 2-D memoryview (a numpy result)", needs=["numpy"])
def _():
    rows = memoryview(floats(6)).cast("B").cast("f", (2, 3))
    trelvane.smooth(rows, 0.5)


@path("pandas: a Series and a DataFrame, alpha by label", needs=["numpy", "pandas"])
def _():
    trelvane.smooth(SERIES, 0.5)
    trelvane.smooth(FRAME, SERIES_ALPHA)


@path("skipna: a buffer, a block on threads, time-major")
def _():
    trelvane.smooth(GAPS, 0.5, skipna=True)
    if numpy is not None:
        trelvane.smooth(BIG, 0.5, out=BIG_OUT, workers=2, skipna=True)
        trelvane.smooth(BIG.T, 0.5, axis=0, skipna=True)


@path("skipna: a masked array, a nullable Float32 Series with NA", needs=["numpy", "pandas"])
def _():
    trelvane.smooth(numpy.ma.masked_array(numpy.ones(8, numpy.float32), mask=[0, 1] * 4), 0.5, skipna=True)
    trelvane.smooth(NULLABLE, 0.5, skipna=True)


@path("initial and return_state: one series and a block", needs=["native"])
def _():
    out, state = trelvane.smooth(S8, A8, initial=1.5, return_state=True)
    trelvane.smooth(S8, A8, initial=state, skipna=True)
    if numpy is not None:
        out, state = trelvane.smooth(BIG, 0.5, return_state=True, workers=2)
        trelvane.smooth(BIG, 0.5, initial=state, return_state=True)


# ------------------------------------------------------------ refusals


@path("refused: data that is not float32")
def _():
    refused(TypeError, trelvane.smooth, [1.0, 2.0], 0.5)
    refused(TypeError, trelvane.smooth, b"abcd", 0.5)
    refused(TypeError, trelvane.smooth, array.array("d", [1.0]), 0.5)
    refused(TypeError, trelvane.smooth, S8, "0.5")


@path("refused: alpha that is no factor")
def _():
    refused(TypeError, trelvane.smooth, S8, True)
    refused(TypeError, trelvane.smooth, S8, 1j)
    refused(ValueError, trelvane.smooth, 0.5, 0.5)


@path("refused: lengths, out, axis, workers, keywords")
def _():
    refused(ValueError, trelvane.smooth, S8, floats(7))
    refused(ValueError, trelvane.smooth, S8, A8, out=floats(7))
    refused(ValueError, trelvane.smooth, S8, A8, out=memoryview(bytes(32)).cast("f"))
    refused(ValueError, trelvane.smooth, S8, A8, axis=1)
    refused(TypeError, trelvane.smooth, S8, A8, axis="0")
    refused(ValueError, trelvane.smooth, S8, A8, workers=0)
    refused(TypeError, trelvane.smooth, S8, A8, workers=1.0)
    refused(TypeError, trelvane.smooth, S8, A8, colour=1)
    refused(TypeError, trelvane.smooth, S8, A8, skipna=1)
    refused(TypeError, trelvane.smooth, S8)


@path("refused: numpy dtypes, masks, shapes, overlap within out", needs=["numpy"])
def _():
    x = numpy.ones(8, numpy.float32)
    refused(TypeError, trelvane.smooth, numpy.ones(8), 0.5)
    refused(TypeError, trelvane.smooth, numpy.ma.masked_array(x), 0.5)
    refused(ValueError, trelvane.smooth, numpy.ones((2, 3), numpy.float32), numpy.ones(2, numpy.float32))
    refused(ValueError, trelvane.smooth, x, 0.5, out=numpy.lib.stride_tricks.as_strided(x, (8,), (0,)))
    refused(TypeError, trelvane.smooth, x, numpy.datetime64(1, "s"))


@path("refused: pandas labels", needs=["numpy", "pandas"])
def _():
    refused(ValueError, trelvane.smooth, SERIES, SERIES_ALPHA.set_axis(list(range(1, 9))))


# ------------------------------------------------------------ Smoother, run(), a failing worker


@path("Smoother: 1-D chunks, and one pickled", needs=["native"])
def _():
    s = trelvane.Smoother()
    s(S8, A8)
    s(S8, 0.5, out=floats(8))
    s = pickle.loads(pickle.dumps(s))
    s(memoryview(S8), A8)
    s.value


@path("Smoother: 2-D chunks, a chunk of another shape refused", needs=["native", "numpy"])
def _():
    s = trelvane.Smoother(axis=0, workers=2)
    block = numpy.ones((4, 3), numpy.float32)
    s(block, block)
    s(block[:0], block[:0])
    refused(ValueError, s, numpy.ones((4, 2), numpy.float32), 0.5)
    s.value


@path("run(): 1-D buffers, running values with and without resume", needs=["native"])
def _():
    run = trelvane._native.run
    out = floats(8)
    run(S8, A8, out, 0, None)
    running = array.array("d", [0.0])
    r = memoryview(running).cast("B").cast("d", [])  # a 0-d buffer: the shape without axis
    run(S8, A8, out, 0, 1, r, False)
    run(S8, A8, out, 0, 1, r, True)


@path("run(): 2-D with running values", needs=["native", "numpy"])
def _():
    run = trelvane._native.run
    block = numpy.ones((3, 5), numpy.float32)
    running = numpy.zeros(3)
    run(block, block, numpy.empty_like(block), 1, None, running)
    run(block, block, numpy.empty_like(block), 1, 2, running, True)


@path("run(): refusals", needs=["native"])
def _():
    run = trelvane._native.run
    out = floats(8)
    refused(TypeError, run, S8, A8, out, 0)
    refused(TypeError, run, S8, A8, 3, 0, None)
    refused(BufferError, run, S8, A8, bytes(32), 0, None)  # read-only out
    refused(ValueError, run, S8, floats(4), out, 0, None)
    refused(ValueError, run, S8, A8, out, 1, None)
    refused(ValueError, run, S8, A8, out, 0, None, None, True)
    refused(ValueError, run, S8, A8, out, 0, None, array.array("f", [0.0]))
    refused(TypeError, run, S8, A8, out, "0", None)


# (2, 32768) floats: enough for two threads, with the GIL released; 2-D
# memoryviews, which run() takes without numpy.
ROWS = memoryview(floats(2 << 15)).cast("B").cast("f", (2, 1 << 15))
ROWS_OUT = memoryview(floats(2 << 15)).cast("B").cast("f", (2, 1 << 15))
ROWS_RUNNING = memoryview(array.array("d", [0.0, 0.0]))


@path("run(): 2-D memoryviews on threads, running values", needs=["native"])
def _():
    run = trelvane._native.run
    run(ROWS, ROWS, ROWS_OUT, 1, 2)
    run(ROWS, ROWS, ROWS_OUT, 1, 2, ROWS_RUNNING, False)
    run(ROWS, ROWS, ROWS_OUT, 1, 2, ROWS_RUNNING, True)


@path("a failing worker: smooth() on one thread, run() on threads", needs=["native"])
def _():
    trelvane._native._fail_at_block(0)
    try:
        refused(RuntimeError, trelvane.smooth, S8, A8)
        refused(RuntimeError, trelvane._native.run, ROWS, ROWS, ROWS_OUT, 1, 2)
    finally:
        trelvane._native._fail_at_block(-1)


@path("a failing worker: the rules on threads", needs=["native", "numpy"])
def _():
    trelvane._native._fail_at_block(1)
    try:
        refused(RuntimeError, trelvane.smooth, BIG, 0.5, out=BIG_OUT, workers=2)
    finally:
        trelvane._native._fail_at_block(-1)


@path("the engine's private helpers", needs=["native"])
def _():
    trelvane._native._threads((4, 65536), 1, None)
    trelvane._native._kernels(None)
    previous = trelvane._native._set_max_length(2**31 - 1)
    trelvane._native._set_max_length(previous)


@path("the engine's rounding of a float factor, and its refusal", needs=["native"])
def _():
    trelvane._native.nearest_float32_bits(0.1)
    refused(TypeError, trelvane._native.nearest_float32_bits, 1)


@path("factor() and factors() on numbers")
def _():
    trelvane.factor(span=10)
    trelvane.factors([0.0, 1.0, 3.0, 4.5], 2.0)


@path("factors() on datetime64", needs=["numpy"])
def _():
    times = numpy.array([0, 1, 3, 7], "datetime64[s]")
    trelvane.factors(times, numpy.timedelta64(3, "s"))


# ------------------------------------------------------------ the measurement

if numpy is not None:
    BIG = numpy.ones((2, 1 << 15), numpy.float32)
    BIG_OUT = numpy.empty_like(BIG)
if pandas is not None and numpy is not None:
    SERIES = pandas.Series(numpy.ones(8, numpy.float32))
    SERIES_ALPHA = pandas.Series(numpy.full(8, 0.5, numpy.float32))
    FRAME = pandas.DataFrame({"a": numpy.ones(8, numpy.float32), "b": numpy.ones(8, numpy.float32)})
    NULLABLE = pandas.Series([1.0, None] * 4, dtype="Float32")


def growth(call, calls):
    """(references, blocks) gained over calls calls, after warming up."""
    for _ in range(WARM):
        call()
    gc.collect()
    refs, blocks = sys.gettotalrefcount(), sys.getallocatedblocks()
    for _ in range(calls):
        call()
    gc.collect()
    return sys.gettotalrefcount() - refs, sys.getallocatedblocks() - blocks


def check(which, calls, verbose):
    """One pass: 0 when no path grows."""
    have = {"native": NATIVE, "numpy": numpy is not None, "pandas": pandas is not None}
    judge_refs = which == "buffers"
    grew, skipped = [], []
    for name, needs, call in PATHS:
        missing = [need for need in needs if not have[need]]
        if missing:
            skipped.append(f"{name} (no {', '.join(missing)})")
            continue
        refs, blocks = growth(call, calls)
        if verbose:
            print(f"{which:8s} {refs:+8d} refs {blocks:+8d} blocks  {name}")
        if (judge_refs and refs > SLACK) or blocks > SLACK:
            grew.append(f"{name}: {refs:+d} references, {blocks:+d} blocks over {calls} calls")
    for line in grew:
        print(f"grew ({which}):", line)
    judged = "references and blocks" if judge_refs else "blocks"
    print(
        f"refcount {which}: {len(PATHS) - len(skipped)} paths x {calls} calls on the "
        f"{trelvane.engine} engine, judged on {judged}: {len(grew)} grew, {len(skipped)} left out"
    )
    if verbose and skipped:
        print("  left out:", "; ".join(skipped))
    return 1 if grew else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=10**4)
    parser.add_argument("--pass", dest="which", choices=PASSES, help="one pass, in this process")
    parser.add_argument("-v", "--verbose", action="store_true", help="a line for every path")
    args = parser.parse_args()
    if not hasattr(sys, "gettotalrefcount"):
        sys.exit(
            f"{sys.executable} is not a debug interpreter (no sys.gettotalrefcount): "
            "run this with python3.11-dbg and an engine built against it"
        )
    if NATIVE:
        with open(trelvane._native.__file__, "rb") as f:
            counted = b"_Py_RefTotal" in f.read()
        if not counted:  # its Py_INCREF and Py_DECREF would move no total: drift, not leaks
            sys.exit(
                f"{trelvane._native.__file__} is not built with Py_DEBUG (Debian's "
                "python3.11d/Python.h reaches the release pyconfig.h: compile with -DPy_DEBUG)"
            )
    if args.which:
        sys.exit(check(args.which, args.calls, args.verbose))
    status = 0
    for which in PASSES:
        command = [sys.executable, os.path.abspath(__file__), f"--pass={which}", f"--calls={args.calls}"]
        status = max(status, subprocess.run(command + ["-v"] * args.verbose).returncode)
    sys.exit(status)


if __name__ == "__main__":
    main()
