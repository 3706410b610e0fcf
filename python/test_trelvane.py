"""Tests of the Python host module against the conformance vectors, and of
every argument it refuses. They import the package from TRELVANE_PACKAGE
(the staging of the build, python-stage/), on the engine named by
TRELVANE_ENGINE: native, or ctypes with TRELVANE_LIBRARY set to the built
library (ctest runs both): python3 -m unittest python/test_trelvane.py"""

import array
import contextlib
import ctypes.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import tracemalloc
import unittest
import unittest.mock
from decimal import Decimal
from fractions import Fraction

sys.path.insert(0, os.environ.get("TRELVANE_PACKAGE") or os.path.dirname(os.path.abspath(__file__)))
import trelvane  # noqa: E402
from trelvane import _loading, _rules  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None
try:
    import pandas
except ImportError:
    pandas = None

VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "vectors",
                       "conformance.txt")


def vectors():
    """The round-to-nearest cases: (name, series, alpha, expected) as bit patterns."""
    with open(VECTORS) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    for k in range(0, len(lines), 4):
        head, s, a, o = lines[k:k + 4]
        if head[2] == "nearest":
            yield head[1], [int(x, 16) for x in s[1:]], [int(x, 16) for x in a[1:]], [int(x, 16) for x in o[1:]]


def floats(bits):
    return array.array("f", struct.pack(f"<{len(bits)}I", *bits))


def bits_of(values):
    data = bytes(memoryview(values).cast("B"))
    return list(struct.unpack(f"<{len(data) // 4}I", data))


def same(got, want):
    nan = lambda u: (u & 0x7FFFFFFF) > 0x7F800000
    return all(g == w or (nan(g) and nan(w)) for g, w in zip(got, want)) and len(got) == len(want)


class Vectors(unittest.TestCase):
    def test_array_in_array_out(self):
        count = 0
        for name, s, a, want in vectors():
            out = trelvane.smooth(floats(s), floats(a))
            self.assertIsInstance(out, array.array)
            self.assertTrue(same(bits_of(out), want), name)
            count += 1
        self.assertGreater(count, 90)

    def test_in_place_and_memoryview(self):
        for name, s, a, want in vectors():
            series, alpha = floats(s), floats(a)
            self.assertIs(trelvane.smooth(series, memoryview(alpha), out=series), series)
            self.assertTrue(same(bits_of(series), want), name)
            series, alpha = floats(s), floats(a)
            trelvane.smooth(memoryview(bytes(series)).cast("f"), alpha, out=alpha)
            self.assertTrue(same(bits_of(alpha), want), name)

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy(self):
        for name, s, a, want in vectors():
            series = numpy.array(s, dtype=numpy.uint32).view(numpy.float32)
            alpha = numpy.array(a, dtype=numpy.uint32).view(numpy.float32)
            out = trelvane.smooth(series, alpha)
            self.assertIsInstance(out, numpy.ndarray)
            self.assertEqual(out.dtype, numpy.float32)
            self.assertTrue(same(out.view(numpy.uint32).tolist(), want), name)
            # A strided input is copied; the result is the same.
            wide = numpy.zeros(2 * len(s), numpy.float32)
            wide[::2] = series
            self.assertTrue(same(trelvane.smooth(wide[::2], alpha).view(numpy.uint32).tolist(), want), name)

    def test_misaligned_inputs(self):
        # Floats that do not start on a 4-byte boundary: read through a copy.
        for name, s, a, want in vectors():
            data = bytearray(4 * len(s) + 1)
            data[1:] = bytes(floats(s))
            misaligned = memoryview(data)[1:].cast("f")
            self.assertTrue(same(bits_of(trelvane.smooth(misaligned, floats(a))), want), name)

    def test_empty(self):
        self.assertEqual(len(trelvane.smooth(array.array("f"), array.array("f"))), 0)


def allocated_peak(call):
    """The most memory Python allocated at once during call()."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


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
            ("numpy.float32 signalling NaN, made quiet",
             numpy.array([0x7FA00001], numpy.uint32).view(numpy.float32)[0], bits32(0x7FE00001)),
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


class FixedFactor(unittest.TestCase):
    """One factor for every element: the bits of an explicit float32 array
    of it, on every kind of series."""

    def series_kinds(self):
        values = FACTOR_SERIES
        yield "array('f')", array.array("f", values), lambda r: bits_of(r)
        yield "memoryview", memoryview(array.array("f", values)), bits_of
        if numpy is not None:
            block = numpy.array(values, numpy.float32)
            yield "numpy", block, bits_of
            yield "numpy strided", numpy.repeat(block, 2)[::2], bits_of
        if pandas is not None:
            yield "pandas Series", pandas.Series(numpy.array(values, numpy.float32)), lambda r: bits_of(r.to_numpy())

    def test_same_as_an_array_of_it(self):
        # The native engine takes a float, an int or a numpy.float32 itself;
        # the rules, called directly, take it as every engine did before.
        for what, factor, value in fixed_factor_cases():
            for kind, series, result_bits in self.series_kinds():
                with self.subTest(f"{what}, {kind}"):
                    n = len(series)
                    plain = array.array("f", [float(v) for v in series])  # float32 values: exact
                    want = bits_of(trelvane.smooth(plain, array.array("f", [value] * n)))
                    self.assertEqual(result_bits(trelvane.smooth(series, factor)), want)
                    self.assertEqual(result_bits(_rules.smooth(series, factor)), want)
                    if kind in ("array('f')", "numpy"):  # in place
                        copy = series.copy() if kind == "numpy" else array.array("f", series)
                        self.assertIs(trelvane.smooth(copy, factor, out=copy), copy)
                        self.assertEqual(bits_of(copy), want)

    def test_more_dimensions_and_dataframes(self):
        if numpy is None:
            self.skipTest("numpy is not installed")
        block = numpy.arange(24, dtype=numpy.float32).reshape(4, 6) * 1.5
        for what, factor, value in fixed_factor_cases():
            for axis in (0, -1):
                with self.subTest(f"{what}, axis={axis}"):
                    want = trelvane.smooth(block, numpy.full(block.shape, value, numpy.float32), axis=axis)
                    self.assertEqual(bits_of(trelvane.smooth(block, factor, axis=axis)), bits_of(want))
            if pandas is not None:
                with self.subTest(f"{what}, DataFrame"):
                    frame = pandas.DataFrame(block, columns=list("abcdef"))
                    got = trelvane.smooth(frame, factor)
                    self.assertEqual(list(got.columns), list("abcdef"))
                    want = trelvane.smooth(block, numpy.full(block.shape, value, numpy.float32), axis=0)
                    self.assertEqual(bits_of(numpy.ascontiguousarray(got.to_numpy())), bits_of(want))

    def test_no_array_of_factors(self):
        if numpy is None or trelvane.engine != "native":
            self.skipTest("the native engine reads one factor with stride 0")
        n = 1 << 18  # 1 MiB of floats: an array of factors would show
        series, out = numpy.zeros(n, numpy.float32), numpy.zeros(n, numpy.float32)
        self.assertLess(allocated_peak(lambda: trelvane.smooth(series, 0.5, out=out)), n)

    def test_refused(self):
        cases = [("True", True), ("a complex number", 1j), ("a string", "0.1"), ("None", None)]
        for what, factor in cases:
            with self.subTest(what), self.assertRaisesRegex(TypeError, "alpha must be a float32 array"):
                trelvane.smooth(array.array("f", [1, 2]), factor)


def overlap_cases():
    """(what, series, alpha, out) where out shares memory with an input but
    does not start where it does; fresh buffers for every case."""
    values = [10 + 3 * i + i % 4 for i in range(16)]
    factors = [0.1 + 0.8 * ((7 * i) % 11) / 11 for i in range(16)]
    small = [0.05 + 0.9 * ((5 * i) % 13) / 13 for i in range(16)]  # fit as series and as factors
    kinds = [("array('f')", lambda v: memoryview(array.array("f", v)))]
    if numpy is not None:
        kinds.append(("numpy", lambda v: numpy.array(v, numpy.float32)))
    for kind, make in kinds:
        for k in (1, 2, 5):
            n = len(values) - k
            buf = make(values)
            yield f"{kind}: out ahead of series by {k}", buf[:-k], make(factors[:n]), buf[k:]
            buf = make(values)
            yield f"{kind}: out behind series by {k}", buf[k:], make(factors[:n]), buf[:-k]
            buf = make(factors)
            yield f"{kind}: out ahead of alpha by {k}", make(values[:n]), buf[:-k], buf[k:]
            buf = make(factors)
            yield f"{kind}: out behind alpha by {k}", make(values[:n]), buf[k:], buf[:-k]
        buf = make(small)
        yield f"{kind}: out over series and alpha", buf[:-2], buf[1:-1], buf[2:]
        buf = make(small)
        yield f"{kind}: out is series, alpha behind them", buf[1:], buf[:-1], buf[1:]
    if numpy is not None:
        store = array.array("f", values)
        yield ("numpy view of an array('f'), out a memoryview of it",
               numpy.frombuffer(store, numpy.float32)[:-3], numpy.array(factors[:13], numpy.float32),
               memoryview(store)[3:])


class Overlap(unittest.TestCase):
    def test_same_as_separate_arrays(self):
        for what, series, alpha, out in overlap_cases():
            with self.subTest(what):
                copy = lambda x: array.array("f", memoryview(x).tobytes())
                want = bits_of(trelvane.smooth(copy(series), copy(alpha)))
                self.assertIs(trelvane.smooth(series, alpha, out=out), out)
                self.assertEqual(bits_of(out), want)

    def test_in_place_copies_nothing(self):
        n = 1 << 18  # 1 MiB of floats; a copy of either input would show
        kinds = [("array('f')", lambda: array.array("f", bytes(4 * n)))]
        if numpy is not None:
            kinds.append(("numpy", lambda: numpy.zeros(n, numpy.float32)))
        for kind, make in kinds:
            for what in ("series", "alpha"):
                with self.subTest(f"{kind}: out is {what}"):
                    series, alpha = make(), make()
                    out = series if what == "series" else alpha
                    tracemalloc.start()
                    try:
                        trelvane.smooth(series, alpha, out=out)
                        peak = tracemalloc.get_traced_memory()[1]
                    finally:
                        tracemalloc.stop()
                    self.assertLess(peak, n)


def built_library():
    """The library file the tests copy: TRELVANE_LIBRARY's, or the package's own."""
    return os.environ.get("TRELVANE_LIBRARY") or os.path.join(os.path.dirname(trelvane.__file__),
                                                              _loading._NAME)


def libc_path():
    """The file of the C library: it loads, and has no Trelvane."""
    name = ctypes.util.find_library("c")
    if name and os.path.isabs(name):
        return name
    with open("/proc/self/maps") as f:
        for line in f:
            path = line.split()[-1]
            if re.fullmatch(r"libc(\.so\.\d+|-[\d.]+\.so)", os.path.basename(path)):
                return path
    raise AssertionError("cannot find the C library's file")


@contextlib.contextmanager
def loaded_from(path=None):
    """The module loads its library afresh, from path, inside the block."""
    if path is None:
        yield
        return
    with unittest.mock.patch.dict(os.environ, {"TRELVANE_LIBRARY": path}), \
            unittest.mock.patch.object(_loading, "_library", None):
        yield


@contextlib.contextmanager
def length_limit(limit):
    """Series longer than limit are refused inside the block (by the rules,
    and by the native call's own checks)."""
    native = getattr(trelvane, "_native", None)
    with unittest.mock.patch.object(_rules, "_MAX_LENGTH", limit):
        previous = native._set_max_length(limit) if native else None
        try:
            yield
        finally:
            if native:
                native._set_max_length(previous)


@contextlib.contextmanager
def address_space_capped(spare=1 << 30):
    """Lets the process map at most spare more bytes inside the block (Linux)."""
    import resource
    with open("/proc/self/status") as f:
        size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    cap = size + spare if hard == resource.RLIM_INFINITY else min(size + spare, hard)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


class Refusals(unittest.TestCase):
    def test_errors(self):
        f = lambda *v: array.array("f", v)
        cases = [
            ("lengths differ", ValueError, "2 elements", (f(1, 2), f(0, 0, 0)), {}),
            ("double array", TypeError, r"array\.array\('f', series\)", (array.array("d", [1.0]), f(0)), {}),
            ("list", TypeError, "array.array", ([1.0, 2.0], f(0, 0)), {}),
            ("bytes of wrong format", TypeError, "'B'", (b"\0\0\0\0", f(0)), {}),
            ("read-only out", ValueError, "read-only", (f(1), f(0)), {"out": memoryview(bytes(4)).cast("f")}),
            ("short out", ValueError, "out has 1", (f(1, 2), f(0, 0)), {"out": f(0)}),
            ("misaligned out", ValueError, "out is not aligned to 4 bytes", (f(1, 2), f(0, 0)),
             {"out": memoryview(bytearray(12))[1:9].cast("f")}),
            # A number is no series (as a 0-d buffer is not); bytes are read
            # as floats by a cast (array('f', b) would make a float a byte).
            ("a float as series", ValueError, "^series is a single value, not a series$", (1.5, f(0)), {}),
            ("an int as series", ValueError, "^series is a single value", (2, f(0)), {}),
            ("a Fraction as series", ValueError, "^series is a single value", (Fraction(1, 2), f(0)), {}),
            ("bytearray", TypeError, re.escape("e.g. memoryview(series).cast('f')"), (bytearray(8), f(0, 0)), {}),
            ("memoryview of bytes", TypeError, re.escape("e.g. memoryview(alpha).cast('f')"),
             (f(1, 2), memoryview(bytes(8))), {}),
            # Numbers that are no factor say that one real number is taken,
            # and why this one is not.
            ("True as alpha", TypeError, "or one real number, not bool: True and False are not factors",
             (f(1, 2), True), {}),
            ("a Fraction as alpha", TypeError, r"or one real number, not Fraction; .* e\.g\. float\(alpha\)$",
             (f(1, 2), Fraction(1, 10)), {}),
            ("a Decimal as alpha", TypeError, r"not Decimal; .* e\.g\. float\(alpha\)$", (f(1, 2), Decimal("0.1")), {}),
            ("a complex alpha", TypeError, "not complex: a factor is real", (f(1, 2), 1 + 0j), {}),
            ("a string as alpha", TypeError, "or one real number, not str$", (f(1, 2), "0.1"), {}),
            ("None as alpha", TypeError, "or one real number, not NoneType$", (f(1, 2), None), {}),
        ]
        if numpy is not None:
            cases += [
                ("float64 numpy", TypeError, "astype\\(numpy.float32\\)",
                 (numpy.zeros(2), numpy.zeros(2, numpy.float32)), {}),
            ]
            frozen = numpy.zeros(2, numpy.float32)
            frozen.flags.writeable = False
            cases.append(("read-only numpy out", ValueError, "read-only", (frozen, frozen), {"out": frozen}))
            masked = numpy.ma.masked_array(numpy.zeros(2, numpy.float32), mask=[False, True])
            cases.append(("masked array", TypeError, r"cannot honour a mask.*filled\(.*\.data",
                          (masked, numpy.zeros(2, numpy.float32)), {}))
            cases += [
                ("numpy.bool_ as alpha", TypeError, "not bool_: True and False are not factors",
                 (f(1, 2), numpy.bool_(True)), {}),
                ("numpy complex alpha", TypeError, "not complex64: a factor is real", (f(1, 2), numpy.complex64(1)), {}),
                ("datetime64 as alpha", TypeError, r"not datetime64: .*trelvane\.factors\(times, halflife\)",
                 (f(1, 2), numpy.datetime64(1, "s")), {}),
                ("numpy.float64 as series", ValueError, "^series is a single value", (numpy.float64(1), f(0)), {}),
            ]
        else:  # more dimensions (test_shapes.py) and strided out (written through a copy) need numpy
            cases.append(("non-contiguous out", ValueError,
                          "out is not contiguous, and a strided buffer is written only with numpy",
                          (f(1, 2), f(0, 0)), {"out": memoryview(f(0, 0, 0, 0))[::2]}))
            cases.append(("2-D buffer without numpy", ValueError, "one-dimensional.*need numpy",
                          (memoryview(bytearray(16)).cast("f", (2, 2)), f(0, 0, 0, 0)), {}))
        if pandas is not None:
            cases += [
                ("float64 pandas Series", TypeError, r"series\.astype\('float32'\)",
                 (pandas.Series([1.0, 2.0]), f(0, 0)), {}),
                ("pandas Index", TypeError, r"series\.to_numpy\(numpy\.float32\)",
                 (pandas.Index([1.0, 2.0]), f(0, 0)), {}),
            ]
        libc = libc_path()
        if trelvane.engine == "ctypes":  # (the native engine computes without the library)
            cases.append(("library without Trelvane", OSError,
                          "TRELVANE_LIBRARY.*\n.*" + re.escape(libc) + ".*no function Trelvane",
                          (f(1), f(0)), {}, libc))
        for what, error, message, args, kwargs, *library in cases:
            with self.subTest(what), loaded_from(*library):
                with self.assertRaisesRegex(error, message):
                    trelvane.smooth(*args, **kwargs)
        with loaded_from(libc), self.assertRaisesRegex(OSError, re.escape(libc) + ".*no function Trelvane"):
            trelvane.library()

    def test_hints_work(self):
        # A refusal that names a conversion names one that works: the call
        # with it, as written, gives the result of the values meant.
        raw = array.array("f", [1, 3, 5, 7])
        cases = [("series", array.array("d", raw), raw), ("series", list(raw), raw), ("series", range(4), [0, 1, 2, 3]),
                 ("series", bytearray(raw.tobytes()), raw), ("series", memoryview(raw.tobytes()), raw),
                 ("series", (ctypes.c_double * 4)(*raw), raw),
                 ("alpha", [0.5] * 4, [0.5] * 4), ("alpha", Fraction(1, 4), [0.25] * 4),
                 ("alpha", Decimal("0.25"), [0.25] * 4)]
        if numpy is not None:
            cases.append(("series", numpy.array(raw, numpy.float64), raw))
        for name, obj, meant in cases:
            args = {"series": raw, "alpha": array.array("f", [0.25] * 4), name: obj}
            with self.subTest(f"{name}: {type(obj).__name__}"):
                with self.assertRaises(TypeError) as refused:
                    trelvane.smooth(args["series"], args["alpha"])
                hint = re.search(r"e\.g\. (.+?)(?: \(|$)", str(refused.exception))
                self.assertIsNotNone(hint, str(refused.exception))
                args[name] = eval(hint.group(1), {"array": array, "numpy": numpy, name: obj})
                got = trelvane.smooth(args["series"], args["alpha"])
                args[name] = array.array("f", meant)
                self.assertEqual(bytes(memoryview(got)), bytes(trelvane.smooth(args["series"], args["alpha"])))

    def test_too_long(self):
        # 2^31 floats is 8 GiB: the limit is lowered to show the check.
        with length_limit(3):
            with self.assertRaisesRegex(ValueError, "limit of 3"):
                trelvane.smooth(array.array("f", [0] * 4), array.array("f", [0] * 4))

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_too_long_before_any_copy(self):
        # Four bytes of memory that read as 2^31 strided floats: a copy would
        # need 8 GiB, which the cap on the address space makes fail at once.
        huge = numpy.broadcast_to(numpy.float32(0), 2**31)
        with address_space_capped():
            with self.assertRaisesRegex(ValueError, "limit of"):
                trelvane.smooth(huge, huge)


class Loading(unittest.TestCase):
    """Where the module looks for the library, in a fresh interpreter. The
    package sits in python/trelvane/ of a temporary folder, as in the
    release zip."""

    def run_python(self, directory, env_library):
        env = {k: v for k, v in os.environ.items() if k not in ("TRELVANE_LIBRARY", "LD_LIBRARY_PATH")}
        if env_library is not None:
            env["TRELVANE_LIBRARY"] = env_library
        code = ("import trelvane, array; print(trelvane.smooth(array.array('f', [10, 11]), "
                "array.array('f', [0, 0.5]))[1], trelvane.library()._name)")
        return subprocess.run([sys.executable, "-c", code], cwd=directory, env=env,
                              capture_output=True, text=True)

    def module_in(self, d):
        """python/trelvane/ in d, without a library; returns python/."""
        package = os.path.dirname(os.path.abspath(trelvane.__file__))
        python = os.path.join(d, "python")
        shutil.copytree(package, os.path.join(python, "trelvane"),
                        ignore=shutil.ignore_patterns("__pycache__", "*Trelvane*"))
        return python

    def test_places(self):
        built = built_library()
        with tempfile.TemporaryDirectory() as d:
            python = self.module_in(d)
            missing = self.run_python(python, os.path.join(d, "nowhere.so"))
            self.assertNotEqual(missing.returncode, 0)
            self.assertIn("TRELVANE_LIBRARY", missing.stderr)
            self.assertIn("nowhere.so", missing.stderr)

            alone = self.run_python(python, None)
            self.assertNotEqual(alone.returncode, 0)
            self.assertIn("beside the module", alone.stderr)
            self.assertIn(os.path.join(python, "trelvane", _loading._NAME), alone.stderr)

            beside = os.path.join(python, "trelvane", _loading._NAME)
            shutil.copy(built, beside)
            found = self.run_python(python, None)
            self.assertEqual(found.returncode, 0, found.stderr)
            self.assertEqual(found.stdout.split(), ["10.5", beside])

    def test_zip_layout(self):
        # python/trelvane/ with the library in x64/ (x86/ under a 32-bit
        # interpreter), and the other folder empty.
        folder = "x86" if struct.calcsize("P") == 4 else "x64"
        with tempfile.TemporaryDirectory() as d:
            python = self.module_in(d)
            alone = self.run_python(python, None)
            self.assertNotEqual(alone.returncode, 0)
            self.assertIn(os.path.join(d, folder, _loading._NAME), alone.stderr)

            os.mkdir(os.path.join(d, folder))
            zipped = os.path.join(d, folder, _loading._NAME)
            shutil.copy(built_library(), zipped)
            found = self.run_python(python, None)
            self.assertEqual(found.returncode, 0, found.stderr)
            self.assertEqual(found.stdout.split(), ["10.5", zipped])

            # TRELVANE_LIBRARY still comes first, and alone.
            missing = self.run_python(python, os.path.join(d, "nowhere.so"))
            self.assertNotEqual(missing.returncode, 0)
            self.assertNotIn(zipped, missing.stderr)

    def test_zip_folder_by_pointer_size(self):
        here = os.path.dirname(os.path.abspath(trelvane.__file__))
        top = os.path.dirname(os.path.dirname(here))
        name = _loading._NAME
        with unittest.mock.patch.dict(os.environ):
            os.environ.pop("TRELVANE_LIBRARY", None)
            for size, folder in ((4, "x86"), (8, "x64")):
                with self.subTest(f"{8 * size}-bit"):
                    self.assertEqual(_loading._places(size),
                                     [os.path.join(here, name), os.path.join(top, folder, name), name])


    def test_a_bare_name_is_the_file_in_this_folder(self):
        # TRELVANE_LIBRARY=libTrelvane.so names the file in the current
        # folder: that file is loaded, not one that the system's search path
        # (LD_LIBRARY_PATH) would find under the same name; a file that is no
        # library says why.
        built = built_library()
        code = ("import trelvane, os; lib = trelvane.library(); "
                "print(lib._name, [l.split()[-1] for l in open('/proc/self/maps') if 'Trelvane' in l][0])")
        with tempfile.TemporaryDirectory() as d:
            here, elsewhere = os.path.join(d, "here"), os.path.join(d, "elsewhere")
            os.makedirs(here)
            os.makedirs(elsewhere)
            shutil.copy(built, os.path.join(here, _loading._NAME))
            shutil.copy(built, os.path.join(elsewhere, _loading._NAME))
            shutil.copy(os.path.join(os.path.dirname(VECTORS), "..", "..", "README.md"), here)
            env = dict(os.environ, LD_LIBRARY_PATH=elsewhere, TRELVANE_LIBRARY=_loading._NAME,
                       PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(trelvane.__file__))))
            run = subprocess.run([sys.executable, "-c", code], cwd=here, env=env, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.split(), [os.path.join(here, _loading._NAME)] * 2)
            env["TRELVANE_LIBRARY"] = "README.md"
            run = subprocess.run([sys.executable, "-c", code], cwd=here, env=env, capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn(os.path.join(here, "README.md") + ": ", run.stderr)
            self.assertIn("invalid ELF header", run.stderr)


if __name__ == "__main__":
    unittest.main()
