"""What the package's tests share. They import the package from
TRELVANE_PACKAGE (the staging of the build, python-stage/), else from this
source tree, on the engine that TRELVANE_ENGINE names: native, or ctypes
with TRELVANE_LIBRARY set to the built library (ctest runs both, from this
folder: python3 -m unittest test_rules). numpy and pandas are None here
when they are not installed (or hidden: sys.modules['numpy'] = None).

Here: the conformance vectors, bit comparisons, generated floats, the
reference of 1-D calls, a probe of the memory a call allocates, and a forked
child's exit code."""

import array
import contextlib
import os
import struct
import sys
import tracemalloc
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.environ.get("TRELVANE_PACKAGE") or os.path.dirname(HERE))
import trelvane  # not at the top: the package is found through the path set above
from trelvane import _rules  # not at the top: as the package above

try:
    import numpy
except ImportError:
    numpy = None
try:
    import pandas
except ImportError:
    pandas = None

NATIVE = trelvane.engine == "native"
# Why a fork from a signal handler is not tested under a sanitizer: its
# runtime may be left locked in the child (the allocator's or its own
# locks, held by threads that stayed in the parent), which no code of the
# package can help; the plain runs hold the child to its deadline.
SANITIZER_FORK = (
    "a sanitizer's runtime may be left locked in a child forked from a signal " "handler; the plain runs test it"
)
# The native engine's module, for its private calls (_kernels, _set_rules,
# _threads, ...); None on the ctypes engine.
native = trelvane._native

VECTORS = os.path.join(ROOT, "tests", "vectors", "conformance.txt")
FACTORS_VECTORS = os.path.join(ROOT, "tests", "data", "factors_vectors.txt")


# --- the conformance vectors, and bits -------------------------------------


def all_vectors():
    """(name, mode, series, alpha, expected) as bit patterns, every mode."""
    with open(VECTORS) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    for k in range(0, len(lines), 4):
        head, s, a, o = lines[k : k + 4]
        yield head[1], head[2], [int(x, 16) for x in s[1:]], [int(x, 16) for x in a[1:]], [int(x, 16) for x in o[1:]]


def vectors():
    """The round-to-nearest cases: (name, series, alpha, expected) as bit patterns."""
    for name, mode, s, a, o in all_vectors():
        if mode == "nearest":
            yield name, s, a, o


def floats(bits):
    return array.array("f", struct.pack(f"<{len(bits)}I", *bits))


def bits_of(values):
    data = bytes(memoryview(values).cast("B"))
    return list(struct.unpack(f"<{len(data) // 4}I", data))


def same(got, want):
    """The same bits, any NaN matching any NaN."""
    nan = lambda u: (u & 0x7FFFFFFF) > 0x7F800000
    return all(g == w or (nan(g) and nan(w)) for g, w in zip(got, want)) and len(got) == len(want)


def bits(values):
    """A numpy float32 array's bits (uint32), contiguous."""
    return numpy.ascontiguousarray(values).view(numpy.uint32)


class SameBits:
    """assertSameBits, for unittest.TestCase classes."""

    def assertSameBits(self, got, want, what):
        self.assertEqual(got.shape, want.shape, what)
        self.assertEqual(got.dtype, numpy.float32, what)
        numpy.testing.assert_array_equal(bits(got), bits(want), what)


# --- floats ----------------------------------------------------------------


def block(shape, seed=1):
    """Price-like series and factors in 0..1, with a few NaN, infinities
    and zeros of either sign among the values."""
    rng = numpy.random.default_rng(seed)
    series = (100 + numpy.cumsum(rng.standard_normal(shape), axis=-1)).astype(numpy.float32)
    alpha = rng.uniform(0, 1, shape).astype(numpy.float32)
    flat = series.reshape(-1)
    if flat.size >= 8:
        picks = rng.choice(flat.size, 4, replace=False)
        flat[picks] = [numpy.nan, numpy.inf, -0.0, -numpy.inf]
    return series, alpha


def special_block(rng, shape):
    """Values and factors with subnormals, zeros of both signs, infinities
    and NaN (quiet and signalling) among ordinary ones."""
    special = numpy.array(
        [
            0x00000001,
            0x007FFFFF,
            0x80400000,
            0x00000000,
            0x80000000,
            0x7F800000,
            0xFF800000,
            0x7FC00000,
            0x7FA00000,
            0x3F800000,
            0x00800000,
            0x7F7FFFFF,
        ],
        numpy.uint32,
    ).view(numpy.float32)
    series = rng.standard_normal(shape).astype(numpy.float32) * numpy.float32(1e-38)
    alpha = rng.uniform(0, 1, shape).astype(numpy.float32)
    for data in (series, alpha):
        flat = data.reshape(-1)
        picks = rng.random(flat.size) < 0.05
        flat[picks] = rng.choice(special, int(picks.sum()))
    return series, alpha


def one_by_one(series, alpha, axis):
    """The reference: a 1-D call for every slice along axis."""
    s, a = numpy.moveaxis(series, axis, -1), numpy.moveaxis(alpha, axis, -1)
    out = numpy.empty(s.shape, numpy.float32)
    for index in numpy.ndindex(s.shape[:-1]):
        out[index] = trelvane.smooth(numpy.ascontiguousarray(s[index]), numpy.ascontiguousarray(a[index]))
    return numpy.moveaxis(out, -1, axis)


# A series that shows every bit of a factor a: out[1] is 0 * (1 - a) + a * 1.
FACTOR_SERIES = [0, 1, -3, 1.5, 2.0**-120, 7, 0, -(2.0**100), 10, 13, 16, 19]


def fixed_factor_cases():
    """(what, factor, its float32 value as a double): every kind of single
    factor, and doubles that show the rounding (ties to even, subnormal,
    overflow, to zero; NaN made quiet, as a conversion makes it)."""
    f32 = lambda x: struct.unpack("f", struct.pack("f", x))[0]
    bits32 = lambda u: struct.unpack("<f", struct.pack("<I", u))[0]
    bits64 = lambda u: struct.unpack("<d", struct.pack("<Q", u))[0]
    inf, nan, tiny, top = float("inf"), float("nan"), 2.0**-149, 2.0**128
    largest = bits32(0x7F7FFFFF)  # float32's largest finite value
    cases = [
        ("Python float", 0.1, f32(0.1)),
        ("1/3", 1 / 3, f32(1 / 3)),
        ("Python int 1", 1, 1.0),
        ("Python int 0", 0, 0.0),
        ("negative", -0.75, -0.75),
        ("a tie, to even (down)", 1 + 2.0**-24, 1.0),
        ("a tie, to even (up)", 1 + 3 * 2.0**-24, 1 + 2.0**-22),
        ("a tie, to even (up, a carry into the exponent)", 2 - 2.0**-24, 2.0),
        ("a negative tie, to even", -(1 + 3 * 2.0**-24), -(1 + 2.0**-22)),
        ("just above a tie", 1 + 2.0**-24 + 2.0**-40, 1 + 2.0**-23),
        ("just below a tie", 1 + 3 * 2.0**-24 - 2.0**-52, 1 + 2.0**-23),
        ("float32's largest", largest, largest),
        ("just below the tie under 2**128", top - 2.0**103 - 2.0**75, largest),
        ("the tie under 2**128, to even: infinity", top - 2.0**103, inf),
        ("the negative tie under 2**128", -(top - 2.0**103), -inf),
        ("beyond float32", 1e39, inf),
        ("the largest double", sys.float_info.max, inf),
        ("the negative largest double", -sys.float_info.max, -inf),
        ("subnormal float32", 1e-40, f32(1e-40)),
        ("the least subnormal", tiny, tiny),
        ("a subnormal tie, to even (up)", 1.5 * tiny, 2 * tiny),
        ("a subnormal tie, to even (down)", 2.5 * tiny, 2 * tiny),
        ("the tie under 2**-126, to even: up to it", 2.0**-126 - tiny / 2, 2.0**-126),
        ("half the least subnormal, a tie to even: zero", tiny / 2, 0.0),
        ("just above half the least subnormal", tiny / 2 * (1 + 2.0**-52), tiny),
        ("just above minus half the least subnormal", -tiny / 2 * (1 + 2.0**-52), -tiny),
        ("below half the least subnormal", 2.0**-151, 0.0),
        ("below minus half the least subnormal: -0", -(2.0**-151), -0.0),
        ("a double subnormal", 5e-324, 0.0),
        ("-0.0", -0.0, -0.0),
        ("nan", nan, nan),
        ("a signalling NaN with a sign and a payload", bits64(0xFFF4000020000000), bits32(0xFFE00001)),
        ("inf", inf, inf),
        ("-inf", -inf, -inf),
        ("int 2**24 + 1, a tie to even (down)", 2**24 + 1, 2.0**24),
        ("int 2**24 + 3, a tie to even (up)", 2**24 + 3, 2.0**24 + 4),
        # Whole numbers beyond 2**53 are rounded once, from the exact int:
        # through a double first, these would land on a float32 tie and
        # then go to even, or round down.
        ("int just above a float32 tie, which a double rounds onto it", 2**54 + 2**30 + 1, 2.0**54 + 2**31),
        ("int 2**60 + 2**36 + 1", 2**60 + 2**36 + 1, bits32(0x5D800001)),
        ("int -(2**60 + 2**36 + 1)", -(2**60 + 2**36 + 1), -bits32(0x5D800001)),
        ("int 2**53, the last taken natively", 2**53, 2.0**53),
        ("int 2**53 + 2**29 + 1, just above a float32 tie", 2**53 + 2**29 + 1, 2.0**53 + 2**30),
        ("int just below float32's tie under 2**128", 2**128 - 2**103 - 1, largest),
        ("int float32's tie under 2**128, to even: infinity", 2**128 - 2**103, inf),
        ("int -7", -7, -7.0),
        ("int beyond float32", 2**200, inf),
        ("int beyond any double", 2**2000, inf),
        ("negative int beyond any double", -(2**2000), -inf),
    ]
    if numpy is not None:
        cases += [
            ("numpy.float32", numpy.float32(0.3), f32(0.3)),
            ("numpy.float32 -0.0", numpy.float32(-0.0), -0.0),
            ("numpy.float32 subnormal", numpy.float32(3 * tiny), 3 * tiny),
            ("numpy.float32 -inf", numpy.float32(-inf), -inf),
            (
                "numpy.float32 signalling NaN, made quiet",
                numpy.array([0x7FA00001], numpy.uint32).view(numpy.float32)[0],
                bits32(0x7FE00001),
            ),
            ("numpy.float64", numpy.float64(0.1), f32(0.1)),
            ("numpy.float16", numpy.float16(0.25), 0.25),
            ("numpy.int64", numpy.int64(1), 1.0),
            ("numpy.int64 2**60 + 2**36 + 1", numpy.int64(2**60 + 2**36 + 1), bits32(0x5D800001)),
            ("numpy.int64 -(2**60 + 2**36 + 1)", numpy.int64(-(2**60 + 2**36 + 1)), -bits32(0x5D800001)),
            ("numpy.uint64 2**64 - 1", numpy.uint64(2**64 - 1), 2.0**64),
            ("0-d int64 array 2**54 + 2**30 + 1", numpy.array(2**54 + 2**30 + 1), 2.0**54 + 2**31),
            ("0-d float32 array", numpy.array(0.7, numpy.float32), f32(0.7)),
            ("0-d float64 array", numpy.array(0.7), f32(0.7)),
        ]
        if numpy.finfo(numpy.longdouble).nmant > 52:  # a long double wider than a double
            above_tie = numpy.longdouble(1) + numpy.longdouble(2.0**-24) + numpy.longdouble(2.0**-60)
            cases.append(("numpy.longdouble just above a float32 tie", above_tie, 1 + 2.0**-23))
    return cases


# --- what a call allocates, and its limits -----------------------------------


def allocated_peak(call):
    """The most memory Python allocated at once during call()."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@contextlib.contextmanager
def length_limit(limit):
    """Series longer than limit are refused inside the block (by the rules,
    and by the native call's own checks)."""
    with unittest.mock.patch.object(_rules, "_MAX_LENGTH", limit):
        previous = native._set_max_length(limit) if native else None
        try:
            yield
        finally:
            if native:
                native._set_max_length(previous)


def cores():
    """The cores this process may use (its CPU affinity mask's)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def exit_code(status):
    """A forked child's exit code from its wait status (os.waitpid's), or
    minus the number of the signal that ended it: os.waitstatus_to_exitcode,
    which Python 3.8 lacks."""
    if os.WIFSIGNALED(status):
        return -os.WTERMSIG(status)
    if os.WIFEXITED(status):
        return os.WEXITSTATUS(status)
    raise ValueError(f"not the status of a child that ended: {status:#x}")
