"""The argument rules: every kind of data against the conformance vectors,
one number as alpha, out over an input, and every argument refused."""

import array
import contextlib
import ctypes
import pickle
import re
import unittest
from decimal import Decimal
from fractions import Fraction

from support import (
    allocated_peak,
    bits_of,
    fixed_factor_cases,
    floats,
    FACTOR_SERIES,
    length_limit,
    numpy,
    pandas,
    same,
    trelvane,
    vectors,
)
from trelvane import _front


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
        # the fallback, called directly, takes it as every engine did before.
        for what, factor, value in fixed_factor_cases():
            for kind, series, result_bits in self.series_kinds():
                with self.subTest(f"{what}, {kind}"):
                    n = len(series)
                    plain = array.array("f", [float(v) for v in series])  # float32 values: exact
                    want = bits_of(trelvane.smooth(plain, array.array("f", [value] * n)))
                    self.assertEqual(result_bits(trelvane.smooth(series, factor)), want)
                    self.assertEqual(result_bits(_front.fallback(series, factor)), want)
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
        yield (
            "numpy view of an array('f'), out a memoryview of it",
            numpy.frombuffer(store, numpy.float32)[:-3],
            numpy.array(factors[:13], numpy.float32),
            memoryview(store)[3:],
        )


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
                    self.assertLess(allocated_peak(lambda: trelvane.smooth(series, alpha, out=out)), n)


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
            (
                "misaligned out",
                ValueError,
                "out is not aligned to 4 bytes",
                (f(1, 2), f(0, 0)),
                {"out": memoryview(bytearray(12))[1:9].cast("f")},
            ),
            # A number is no series (as a 0-d buffer is not); bytes are read
            # as floats by a cast (array('f', b) would make a float a byte).
            ("a float as series", ValueError, "^series is a single value, not a series$", (1.5, f(0)), {}),
            ("an int as series", ValueError, "^series is a single value", (2, f(0)), {}),
            ("a Fraction as series", ValueError, "^series is a single value", (Fraction(1, 2), f(0)), {}),
            ("bytearray", TypeError, re.escape("e.g. memoryview(series).cast('f')"), (bytearray(8), f(0, 0)), {}),
            (
                "memoryview of bytes",
                TypeError,
                re.escape("e.g. memoryview(alpha).cast('f')"),
                (f(1, 2), memoryview(bytes(8))),
                {},
            ),
            # Numbers that are no factor say that one real number is taken,
            # and why this one is not.
            (
                "True as alpha",
                TypeError,
                "or one real number, not bool: True and False are not factors",
                (f(1, 2), True),
                {},
            ),
            (
                "a Fraction as alpha",
                TypeError,
                r"or one real number, not Fraction; .* e\.g\. float\(alpha\)$",
                (f(1, 2), Fraction(1, 10)),
                {},
            ),
            ("a Decimal as alpha", TypeError, r"not Decimal; .* e\.g\. float\(alpha\)$", (f(1, 2), Decimal("0.1")), {}),
            ("a complex alpha", TypeError, "not complex: a factor is real", (f(1, 2), 1 + 0j), {}),
            ("a string as alpha", TypeError, "or one real number, not str$", (f(1, 2), "0.1"), {}),
            ("None as alpha", TypeError, "or one real number, not NoneType$", (f(1, 2), None), {}),
        ]
        if numpy is not None:
            cases += [
                (
                    "float64 numpy",
                    TypeError,
                    "astype\\(numpy.float32\\)",
                    (numpy.zeros(2), numpy.zeros(2, numpy.float32)),
                    {},
                ),
            ]
            frozen = numpy.zeros(2, numpy.float32)
            frozen.flags.writeable = False
            cases.append(("read-only numpy out", ValueError, "read-only", (frozen, frozen), {"out": frozen}))
            cases.append(
                (
                    "float64 out: a new float32 array, not a copy of it",
                    TypeError,
                    r"out has dtype float64, not float32: .*numpy\.empty\(series\.shape, numpy\.float32\)",
                    (frozen, frozen),
                    {"out": numpy.zeros(2)},
                )
            )
            cases.append(
                (
                    "one element: no plural",
                    ValueError,
                    "series has 1 element but alpha has 2$",
                    (numpy.zeros(1, numpy.float32), numpy.zeros(2, numpy.float32)),
                    {},
                )
            )
            masked = numpy.ma.masked_array(numpy.zeros(2, numpy.float32), mask=[False, True])
            cases.append(
                (
                    "masked array",
                    TypeError,
                    r"masked array; pass skipna=True .*series\.data",
                    (masked, numpy.zeros(2, numpy.float32)),
                    {},
                )
            )
            # Only series may have missing elements: the advice for alpha and
            # out is not skipna=True, with skipna or without.
            plain = numpy.zeros(2, numpy.float32)
            for skipna in (False, True):
                cases += [
                    (
                        f"masked alpha, skipna={skipna}",
                        TypeError,
                        r"^alpha is a masked array; a factor cannot be missing \(skipna=True skips missing "
                        r"elements of series\): pass alpha\.data .*alpha\.filled",
                        (plain, masked),
                        {"skipna": skipna},
                    ),
                    (
                        f"masked out, skipna={skipna}",
                        TypeError,
                        r"^out is a masked array; the result is written into a plain float32 array: pass "
                        r"out\.data .*numpy\.empty\(series\.shape, numpy\.float32\)$",
                        (plain, plain),
                        {"out": masked.copy(), "skipna": skipna},
                    ),
                ]
            cases += [
                (
                    "numpy.bool_ as alpha",
                    TypeError,
                    "not bool_: True and False are not factors",
                    (f(1, 2), numpy.bool_(True)),
                    {},
                ),
                (
                    "numpy complex alpha",
                    TypeError,
                    "not complex64: a factor is real",
                    (f(1, 2), numpy.complex64(1)),
                    {},
                ),
                (
                    "datetime64 as alpha",
                    TypeError,
                    r"not datetime64: .*trelvane\.factors\(times, halflife\)",
                    (f(1, 2), numpy.datetime64(1, "s")),
                    {},
                ),
                ("numpy.float64 as series", ValueError, "^series is a single value", (numpy.float64(1), f(0)), {}),
            ]
        else:  # more dimensions (test_shapes.py) and strided out (written through a copy) need numpy
            cases.append(
                (
                    "non-contiguous out",
                    ValueError,
                    "out is not contiguous, and a strided buffer is written only with numpy",
                    (f(1, 2), f(0, 0)),
                    {"out": memoryview(f(0, 0, 0, 0))[::2]},
                )
            )
            cases.append(
                (
                    "2-D buffer without numpy",
                    ValueError,
                    "one-dimensional.*need numpy",
                    (memoryview(bytearray(16)).cast("f", (2, 2)), f(0, 0, 0, 0)),
                    {},
                )
            )
        if pandas is not None:
            cases += [
                (
                    "float64 pandas Series",
                    TypeError,
                    r"series\.astype\('float32'\)",
                    (pandas.Series([1.0, 2.0]), f(0, 0)),
                    {},
                ),
                (
                    "pandas Index",
                    TypeError,
                    r"series\.to_numpy\(numpy\.float32\)",
                    (pandas.Index([1.0, 2.0]), f(0, 0)),
                    {},
                ),
            ]
        for what, error, message, args, kwargs in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(error, message):
                    trelvane.smooth(*args, **kwargs)

    def test_out_over_itself(self):
        # An out whose elements share memory could hold no result: refused
        # as a numpy array and through every buffer over one (the rules see
        # a buffer's shape and strides), 1-D and 2-D, whole or in part.
        if numpy is None:
            self.skipTest("numpy is not installed (it makes the views)")
        as_strided = numpy.lib.stride_tricks.as_strided
        store = numpy.zeros(64, numpy.float32)
        views = [
            ("1-D, stride 0", (1000,), (0,)),
            ("2-D, rows over each other", (3, 4), (0, 4)),
            ("2-D, columns over each other", (4, 3), (4, 0)),
            ("2-D, rows half over each other", (4, 4), (8, 4)),
            ("2-D, reversed rows half over each other", (4, 4), (-8, 4)),
        ]
        kinds = [
            ("numpy", lambda v: v),
            ("memoryview", memoryview),
            ("a memoryview of a memoryview", lambda v: memoryview(memoryview(v))),
            ("pickle.PickleBuffer", pickle.PickleBuffer),
        ]
        for (what, shape, strides), (kind, make) in ((v, k) for v in views for k in kinds):
            start = store[32:] if strides[0] < 0 else store
            out = make(as_strided(start, shape, strides))
            s = numpy.ones(shape, numpy.float32)
            for args in ((s, 0.5), (s, numpy.full(shape, 0.5, numpy.float32))):
                with self.subTest(f"{what}, {kind}, alpha {type(args[1]).__name__}"), self.assertRaisesRegex(
                    ValueError,
                    re.escape(
                        f"out has elements that overlap each other (strides {strides} "
                        f"for shape {shape}), so it cannot hold a result"
                    ),
                ):
                    trelvane.smooth(*args, out=out)
        self.assertFalse(store.any())  # nothing written

    def test_hints_work(self):
        # A refusal that names a conversion names one that works: the call
        # with it, as written, gives the result of the values meant.
        raw = array.array("f", [1, 3, 5, 7])
        cases = [
            ("series", array.array("d", raw), raw),
            ("series", list(raw), raw),
            ("series", range(4), [0, 1, 2, 3]),
            ("series", bytearray(raw.tobytes()), raw),
            ("series", memoryview(raw.tobytes()), raw),
            ("series", (ctypes.c_double * 4)(*raw), raw),
            ("alpha", [0.5] * 4, [0.5] * 4),
            ("alpha", Fraction(1, 4), [0.25] * 4),
            ("alpha", Decimal("0.25"), [0.25] * 4),
        ]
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


if __name__ == "__main__":
    unittest.main()
