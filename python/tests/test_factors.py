"""trelvane.factor() and trelvane.factors(): pandas' conventions, decays from
timestamps, their bits against the known answers (factors_vectors.txt) and
against mpmath, and every refusal. Runs with numpy and pandas, and again with
numpy hidden (the Python path, the same bits)."""

import array
import datetime
import math
import os
import random
import struct
import sys
import unittest
from fractions import Fraction
from unittest import mock

try:
    import mpmath
except ImportError:
    mpmath = None

from support import FACTORS_VECTORS, ROOT, numpy, pandas, trelvane
from trelvane import _factors, factor, factors


def f32(x):
    """x rounded to float32 once, from its double."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def decay(t):
    """1 - 2**-t in double, accurately for small t too (math's expm1)."""
    return -math.expm1(-t * math.log(2))


def bits32(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits64(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def known_answers():
    """(t, float32 bits, 'nearest' or 'faithful') from tests/data/factors_vectors.txt."""
    with open(FACTORS_VECTORS, encoding="utf-8") as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    return [(from_bits64(int(t, 16)), int(a, 16), how) for t, a, how in rows]


def rounding(t, got):
    """How the float32 got stands to the exact 1 - 2**-t (mpmath, 320 bits):
    'nearest', 'faithful' (the other float32 neighbour), or 'wrong'."""
    with mpmath.workprec(320):
        exact = -mpmath.expm1(-mpmath.mpf(t) * mpmath.ln2)
        step = lambda x, d: struct.unpack("<f", struct.pack("<I", bits32(x) + d))[0]
        lower = got if got == 0 else step(got, -1)
        upper = step(got, 1)
        if not lower < exact < upper and exact != got:
            return "wrong"
        other = lower if exact < got else upper
        return "nearest" if abs(exact - got) <= abs(exact - other) else "faithful"


class Factor(unittest.TestCase):
    def test_conventions(self):
        # (argument, value, the factor as pandas' formula gives it in double).
        cases = [
            ("alpha", 1, 1.0),
            ("alpha", 0.5, 0.5),
            ("alpha", 0.1, 0.1),
            ("alpha", 1e-30, 1e-30),
            ("span", 1, 1.0),
            ("span", 3, 0.5),
            ("span", 10, 2 / 11),
            ("span", 20.5, 2 / 21.5),
            ("span", 1e6, 2 / 1000001),
            ("com", 0, 1.0),
            ("com", 1, 0.5),
            ("com", 9, 0.1),
            ("com", 0.25, 1 / 1.25),
            ("com", 1e6, 1 / 1000001),
            ("halflife", 1, 0.5),
            ("halflife", 0.5, 0.75),
            ("halflife", 2, decay(0.5)),
            ("halflife", 10, decay(0.1)),
            ("halflife", 1e-3, 1.0),
            ("halflife", 1e6, decay(1e-6)),
        ]
        for name, value, want in cases:
            with self.subTest(name=name, value=value):
                got = factor(**{name: value})
                self.assertIs(type(got), float)
                self.assertEqual(got, f32(got), "not a float32 value")
                self.assertEqual(got, f32(want))

    def test_correctly_rounded_where_float64_would_round_twice(self):
        # 2/(span+1) and 1/(1+com) are rounded to float32 from their exact
        # values; through float64 these round onto a float32 midpoint and
        # then the wrong way.
        # A Fraction is taken exactly: just above the midpoint of float32
        # 0x3dcccccc and 0x3dcccccd, which float64 cannot tell from it.
        low, high = (Fraction(struct.unpack("<f", struct.pack("<I", b))[0]) for b in (0x3DCCCCCC, 0x3DCCCCCD))
        above = (low + high) / 2 + Fraction(1, 2**90)
        cases = [
            ("span", 1.3295484039650411, 0x3F5BC8FB),
            ("com", 4.340078396478846, 0x3E3FC1EB),
            ("alpha", above, 0x3DCCCCCD),
            ("span", 2 / above - 1, 0x3DCCCCCD),
            ("com", 1 / above - 1, 0x3DCCCCCD),
        ]
        for name, value, want in cases:
            with self.subTest(name=name, value=value):
                exact = {"alpha": value, "span": 2 / (value + 1), "com": 1 / (1 + value)}[name]
                through_double = float(exact) if isinstance(value, Fraction) else exact
                self.assertNotEqual(bits32(f32(through_double)), want)
                self.assertEqual(bits32(factor(**{name: value})), want)

    def test_types(self):
        # Any real number; halflife gives what factors() gives for one step.
        cases = [("int", 10), ("float", 10.0), ("fraction", Fraction(10))]
        if numpy is not None:
            cases += [("numpy float32", numpy.float32(10)), ("numpy int64", numpy.int64(10))]
        for what, value in cases:
            with self.subTest(what):
                self.assertEqual(factor(span=value), f32(2 / 11))
                self.assertEqual(factor(halflife=value), factors([0.0, 1.0], 10.0)[1])

    def test_refusals(self):
        cases = [
            ({}, ValueError, r"exactly one of alpha, span, com or halflife \(got none\)"),
            ({"span": 3, "com": 1}, ValueError, r"\(got span and com\)"),
            ({"alpha": 0}, ValueError, "0 < alpha <= 1, not 0"),
            ({"alpha": 1.5}, ValueError, "0 < alpha <= 1, not 1.5"),
            ({"alpha": -0.1}, ValueError, "0 < alpha <= 1"),
            ({"span": 0.5}, ValueError, "span >= 1, not 0.5"),
            ({"com": -1}, ValueError, "com >= 0, not -1"),
            ({"halflife": 0}, ValueError, "halflife > 0, not 0"),
            ({"halflife": -2.0}, ValueError, "halflife > 0"),
            ({"span": math.nan}, ValueError, "span must be finite, not nan"),
            ({"halflife": math.inf}, ValueError, "halflife must be finite"),
            ({"alpha": 1e-50}, ValueError, r"alpha=1e-50 gives the factor alpha, which is 0 in float32"),
            ({"span": 1e300}, ValueError, r"2/\(span\+1\), which is 0 in float32"),
            ({"com": 1e300}, ValueError, "which is 0 in float32"),
            ({"halflife": 1e300}, ValueError, "which is 0 in float32"),
            ({"span": 10**400}, ValueError, "which is 0 in float32"),
            ({"halflife": 10**400}, ValueError, "which is 0 in float32"),
            ({"span": Fraction(10**400, 3)}, ValueError, "which is 0 in float32"),
            ({"span": "10"}, TypeError, "span must be a real number, not str"),
            ({"alpha": True}, TypeError, "alpha must be a real number, not bool"),
            ({"halflife": datetime.timedelta(minutes=5)}, TypeError, "not timedelta"),
        ]
        for kwargs, error, message in cases:
            with self.subTest(kwargs), self.assertRaisesRegex(error, message):
                factor(**kwargs)

    def test_positional_refused(self):
        with self.assertRaises(TypeError):
            factor(0.1)  # which convention: keywords only

    @unittest.skipIf(pandas is None, "pandas is missing")
    def test_as_pandas_derives_them(self):
        # ewm(adjust=False) on [0, 1] gives, at element 1, the factor that
        # pandas derives from span, com, halflife or alpha (in double).
        cases = [
            ("span", 2),
            ("span", 10),
            ("span", 26.5),
            ("span", 1000),
            ("com", 0.5),
            ("com", 9),
            ("com", 123.25),
            ("halflife", 0.3),
            ("halflife", 5),
            ("halflife", 77.7),
            ("halflife", 1e4),
            ("alpha", 0.3),
            ("alpha", 1e-7),
        ]
        ramp = pandas.Series([0.0, 1.0])
        for name, value in cases:
            with self.subTest(name=name, value=value):
                derived = ramp.ewm(**{name: value}, adjust=False).mean().iloc[1]
                self.assertEqual(factor(**{name: value}), f32(derived))


class KnownAnswers(unittest.TestCase):
    """factors_vectors.txt: every path gives its bits."""

    def setUp(self):
        self.rows = known_answers()

    def test_scalar_path(self):
        bad = [
            (t, hex(bits32(_factors._decay(t))), hex(want))
            for t, want, _ in self.rows
            if bits32(_factors._decay(t)) != want
        ]
        self.assertEqual(bad, [])

    def test_public_path(self):
        # t = (t - 0) / 1 exactly. numpy arrays, or array('f') without numpy.
        got = factors([0.0, 1.0], 1.0)
        self.assertIsInstance(got, numpy.ndarray if numpy is not None else array.array)
        bad = []
        for t, want, _ in self.rows:
            result = factors([0.0, t], 1.0)
            if bits32(result[1]) != want or result[0] != 0:
                bad.append((t, hex(bits32(result[1])), hex(want)))
        self.assertEqual(bad, [])

    @unittest.skipIf(numpy is None, "numpy is missing")
    def test_vectorised_path(self):
        # All rows in one call: consecutive times whose steps are the rows' t.
        ts = numpy.array([t for t, _, _ in self.rows])
        got = _factors._decay_array(ts.copy()).view(numpy.uint32)
        want = numpy.array([a for _, a, _ in self.rows], numpy.uint32)
        self.assertEqual([(t, hex(g), hex(w)) for t, g, w in zip(ts, got, want) if g != w], [])

    @unittest.skipIf(mpmath is None, "mpmath is missing")
    def test_within_one_ulp_of_exact(self):
        wrong = [(t, how, rounding(t, struct.unpack("<f", struct.pack("<I", a))[0])) for t, a, how in self.rows]
        self.assertEqual([w for w in wrong if w[1] != w[2]], [])


@unittest.skipIf(mpmath is None, "mpmath is missing")
class AgainstMpmath(unittest.TestCase):
    def test_random_points(self):
        # Fresh points over every binade of t, and uniform ones where the
        # factors are useful; all faithful, and nearly all the nearest.
        rng = random.Random(1616)
        ts = [from_bits64(rng.randrange(1, 0x4060000000000000)) for _ in range(2000)]
        ts += [rng.uniform(0, 30) for _ in range(2000)]
        verdicts = [rounding(t, _factors._decay(t)) for t in ts]
        self.assertNotIn("wrong", verdicts)
        self.assertGreater(verdicts.count("nearest"), 0.999 * len(ts))

    def test_coefficients_are_derived(self):
        sys.path.insert(0, os.path.join(ROOT, "python", "tools"))
        import gen_factors

        self.assertEqual(gen_factors.coefficients(), list(_factors._P))


class Factors(unittest.TestCase):
    def test_numbers(self):
        # (times, halflife, factors): exact cases, including equal times.
        cases = [
            ([], 1.0, []),
            ([5.0], 1.0, [0.0]),
            ([0.0, 1.0, 1.0, 3.0, 6.0], 1.0, [0.0, 0.5, 0.0, 0.75, 0.875]),
            ([10, 20, 20, 50], 10, [0.0, 0.5, 0.0, 0.875]),  # integers
            ([0.0, 0.5, 1.0], 0.25, [0.0, 0.75, 0.75]),
            ([-3.0, -1.0], 2.0, [0.0, 0.5]),
            ([0.0, 100.0], 1.0, [0.0, 1.0]),
            ([0.0, 1e300], 1e-300, [0.0, 1.0]),  # t = inf
            ([0.0, 1e-300], 1.0, [0.0, 0.0]),
            ([0, 2**70, 2**72], 2**69, [0.0, 0.75, 1 - 2.0**-6]),  # integers beyond 64 bits
            ([-(2**1023), 2**1023], 1.0, [0.0, 1.0]),  # a step beyond the largest float: t = inf
        ]
        for times, halflife, want in cases:
            with self.subTest(times=times, halflife=halflife):
                got = factors(times, halflife)
                self.assertEqual(list(got), want)

    def test_refusals(self):
        # (times, halflife, error, message): the first offending position.
        nan, inf = math.nan, math.inf
        cases = [
            (
                [0.0, 1.0, 0.5, 0.2],
                1.0,
                ValueError,
                r"times\[2\] \(0.5\) is before times\[1\] \(1.0\): times must not decrease",
            ),
            ([0.0, nan, 1.0], 1.0, ValueError, r"times\[1\] is nan"),
            ([nan], 1.0, ValueError, r"times\[0\] is nan"),
            ([0.0, 1.0, inf], 1.0, ValueError, r"times\[2\] is inf"),
            ([-inf, 1.0], 1.0, ValueError, r"times\[0\] is -inf"),
            ([3.0, 1.0, nan], 1.0, ValueError, r"times\[1\] \(1.0\) is before times\[0\]"),
            ([0.0, 2.0, nan, 1.0], 1.0, ValueError, r"times\[2\] is nan"),
            ([0, 5, 4], 1.0, ValueError, r"times\[2\] \(4\) is before times\[1\] \(5\)"),
            ([0, 10**400], 1.0, ValueError, r"times\[1\] is beyond the largest float"),
            ([0.5, 1, -(10**400), 10**400], 1.0, ValueError, r"times\[2\] is beyond the largest float"),
            ([0, Fraction(10**400, 3)], 1.0, ValueError, r"times\[1\] is beyond the largest float"),
            ([0.0, 1.0], 0.0, ValueError, "halflife must be positive and finite, not 0.0"),
            ([0.0, 1.0], -1, ValueError, "halflife must be positive and finite, not -1"),
            ([0.0, 1.0], nan, ValueError, "positive and finite, not nan"),
            ([0.0, 1.0], inf, ValueError, "positive and finite, not inf"),
            ([0.0, 1.0], "5min", TypeError, "halflife must be a real number in the same unit, not str"),
            ([0.0, 1.0], datetime.timedelta(1), TypeError, "halflife must be a real number"),
            ([0.0, 1.0], True, TypeError, "not bool"),
            ("0123", 1.0, TypeError, "times"),
        ]
        for times, halflife, error, message in cases:
            with self.subTest(times=times, halflife=halflife), self.assertRaisesRegex(error, message):
                factors(times, halflife)

    def test_no_exp_or_log(self):
        # Only basic operations: every exp, log and pow of math and numpy
        # raises while factor() and factors() run.
        def forbidden(*args, **kwargs):
            raise AssertionError("exp, log or pow called")

        names = ["exp", "exp2", "expm1", "log", "log2", "log10", "log1p", "pow"]
        # math.exp2 is new in Python 3.11: before it, there is none to call.
        patches = [mock.patch.object(math, n, forbidden) for n in names if hasattr(math, n)]
        if numpy is not None:
            patches += [mock.patch.object(numpy, n, forbidden) for n in names[:-1] + ["power", "float_power"]]
        for p in patches:
            p.start()
        try:
            self.assertEqual(factor(halflife=2), f32(1 - 2**-0.5))
            self.assertEqual(list(factors([0.0, 1.0, 3.0], 1.0)), [0.0, 0.5, 0.75])
        finally:
            for p in patches:
                p.stop()


@unittest.skipIf(numpy is None, "numpy is missing")
class Datetimes(unittest.TestCase):
    # Steps of 0, 5, 10, 2.5 and 15 minutes and 1 ns with a halflife of 5
    # minutes: the same factors from every kind of input.
    STEPS_NS = [0, 0, 300 * 10**9, 600 * 10**9, 150 * 10**9, 900 * 10**9, 1]
    WANT = [0.0, 0.0, 0.5, 0.75, f32(decay(0.5)), 0.875, f32(decay(1 / 300e9))]

    def times(self):
        ns = numpy.cumsum(self.STEPS_NS) + numpy.datetime64("2024-03-31T00:00", "ns").astype(numpy.int64)
        return ns.view("datetime64[ns]")

    def test_halflife_kinds(self):
        cases = [
            ("timedelta64 m", numpy.timedelta64(5, "m")),
            ("timedelta64 s", numpy.timedelta64(300, "s")),
            ("timedelta64 ns", numpy.timedelta64(300 * 10**9, "ns")),
            ("datetime.timedelta", datetime.timedelta(minutes=5)),
        ]
        if pandas is not None:
            cases += [("string", "5min"), ("pandas.Timedelta", pandas.Timedelta("5min"))]
        for what, halflife in cases:
            with self.subTest(what):
                got = factors(self.times(), halflife)
                self.assertEqual(got.dtype, numpy.float32)
                self.assertEqual(got.tolist(), self.WANT)

    def test_time_kinds(self):
        t = self.times()
        elapsed = (t - t[0]).astype(numpy.int64)
        five = numpy.timedelta64(5, "m")
        cases = [
            ("datetime64 ns", t, five, self.WANT),
            ("timedelta64 ns", t - t[0], five, self.WANT),
            ("integer ns", elapsed, 300e9, self.WANT),
            ("float ns", elapsed.astype(numpy.float64), 300e9, self.WANT),
            # microseconds: the last step is 0
            ("datetime64 us", t.astype("datetime64[us]"), five, self.WANT[:6] + [0.0]),
        ]
        for what, times, halflife, want in cases:
            with self.subTest(what):
                self.assertEqual(factors(times, halflife).tolist(), want)

    def test_units(self):
        # Seconds with a halflife of 1500 ms: the halflife in the times' unit.
        times = numpy.array([0, 3, 3, 6], "datetime64[s]")
        self.assertEqual(factors(times, numpy.timedelta64(1500, "ms")).tolist(), [0.0, 0.75, 0.0, 0.75])
        weeks = numpy.array([0, 1], "datetime64[W]")
        self.assertEqual(factors(weeks, datetime.timedelta(days=7)).tolist(), [0.0, 0.5])

    def test_far_apart(self):
        # 584 years apart in ns: the difference, 2**64 - 2 ns, exceeds int64
        # but not uint64; in halflives of 2**62 ns it is 4.
        ends = numpy.array([numpy.iinfo(numpy.int64).min + 1, numpy.iinfo(numpy.int64).max])
        self.assertEqual(factors(ends.view("datetime64[ns]"), numpy.timedelta64(2**62, "ns")).tolist(), [0.0, 0.9375])

    def test_string_without_pandas(self):
        # A string is read by pandas, imported for it; without pandas it is
        # refused with what to give instead.
        times = numpy.array([0, 300], "datetime64[s]")
        with mock.patch.dict(sys.modules, {"pandas": None}):
            with self.assertRaisesRegex(TypeError, "a string needs pandas to read it; give a numpy.timedelta64"):
                factors(times, "5min")

    def test_refusals(self):
        t = numpy.array(["2024-01-01T09:00", "2024-01-01T09:05", "NaT", "2024-01-01T09:01"], "datetime64[m]")
        five = numpy.timedelta64(5, "m")
        cases = [
            (t, five, ValueError, r"times\[2\] is NaT"),
            (
                t[[0, 1, 3]],
                five,
                ValueError,
                r"times\[2\] \(2024-01-01T09:01\) is before times\[1\] \(2024-01-01T09:05\)",
            ),
            (t[[0, 1, 3, 2]], five, ValueError, r"times\[2\] \(2024-01-01T09:01\) is before"),
            (t[[2, 0]], five, ValueError, r"times\[0\] is NaT"),
            (t[:2], numpy.timedelta64(0, "m"), ValueError, "halflife must be positive, not 0 minutes"),
            (t[:2], -datetime.timedelta(minutes=1), ValueError, "halflife must be positive"),
            (t[:2], numpy.timedelta64("NaT"), ValueError, "halflife is NaT"),
            (t[:2], 300.0, TypeError, "times are datetimes: halflife must be a timedelta"),
            (t[:2], numpy.timedelta64(1, "M"), ValueError, "units of 'M', which have no fixed length"),
            (numpy.array([0, 1], "datetime64[Y]"), five, ValueError, "units of 'Y'"),
            (numpy.zeros((2, 2)), 1.0, ValueError, r"one-dimensional, not of shape \(2, 2\)"),
            (numpy.array(["a", "b"]), 1.0, TypeError, "datetime64 values or numbers, not <U1"),
            (numpy.array([True, False]), 1.0, TypeError, "not bool"),
            (
                numpy.array([datetime.datetime(2024, 1, 2)]),
                five,
                TypeError,
                r"numpy.array\(times, 'datetime64\[us\]'\)",
            ),
        ]
        if pandas is not None:
            cases += [
                (t[:2], pandas.NaT, ValueError, "halflife is NaT"),
                (t[:2], "-5min", ValueError, "halflife must be positive"),
            ]
        for times, halflife, error, message in cases:
            with self.subTest(times=times, halflife=halflife), self.assertRaisesRegex(error, message):
                factors(times, halflife)


@unittest.skipIf(pandas is None, "pandas is missing")
class Pandas(unittest.TestCase):
    def test_index_and_series(self):
        index = pandas.DatetimeIndex(
            ["2024-01-02 09:00:00", "2024-01-02 09:05:00", "2024-01-02 09:05:00", "2024-01-02 09:15:00"]
        )
        want = [0.0, 0.5, 0.0, 0.75]
        got = factors(index, "5min")
        self.assertIsInstance(got, pandas.Series)
        self.assertEqual(got.dtype, numpy.float32)
        self.assertIs(got.index, index)
        self.assertEqual(got.tolist(), want)
        labels = pandas.Index(list("abcd"))
        column = pandas.Series(index, index=labels, name="time")
        got = factors(column, pandas.Timedelta(minutes=5))
        self.assertTrue(got.index.equals(labels))
        self.assertEqual((got.dtype, got.tolist()), (numpy.float32, want))
        seconds = pandas.Series([0.0, 300.0, 300.0, 900.0], index=labels)
        self.assertEqual(factors(seconds, 300).tolist(), want)

    def test_time_zones(self):
        # Across the change to summer time in Berlin, 01:59 to 03:00 is one
        # minute: the factors follow the instants, not the wall clock.
        berlin = pandas.DatetimeIndex(["2024-03-31 01:58", "2024-03-31 01:59", "2024-03-31 03:00"], tz="Europe/Berlin")
        self.assertEqual(factors(berlin, "1min").tolist(), [0.0, 0.5, 0.5])
        self.assertEqual(factors(pandas.Series(berlin), "1min").tolist(), [0.0, 0.5, 0.5])

    def test_smooth_takes_them(self):
        index = pandas.DatetimeIndex(["2024-01-02 09:00", "2024-01-02 09:05", "2024-01-02 09:15"])
        price = pandas.Series([10, 12, 16], index=index, dtype="float32")
        self.assertEqual(trelvane.smooth(price, factors(price.index, "5min")).tolist(), [10.0, 11.0, 14.75])

    def test_refusals(self):
        index = pandas.DatetimeIndex(["2024-01-02 09:00", "2024-01-02 09:05", "2024-01-02 09:01"])
        nullable = pandas.Series([0.0, None, 2.0], dtype="Float64")
        cases = [
            (index, "5min", ValueError, r"times\[2\] \(2024-01-02T09:01:00.000000000\) is before times\[1\]"),
            (pandas.DatetimeIndex(["2024-01-02", None]), "5min", ValueError, r"times\[1\] is NaT"),
            (nullable, 1.0, ValueError, r"times\[1\] is nan"),
            (pandas.Series(["a", "b"]), 1.0, TypeError, "times hold object"),
            (index[:2], "soon", ValueError, "halflife 'soon' is not a timedelta that pandas reads"),
            # A price Series on times: its times are its index.
            (
                pandas.Series([1.0, 2.0], index=index[:2]),
                "5min",
                TypeError,
                r"its times are its index: .*trelvane\.factors\(series\.index, halflife\)",
            ),
        ]
        for times, halflife, error, message in cases:
            with self.subTest(times=times), self.assertRaisesRegex(error, message):
                factors(times, halflife)

    def test_pandas_refuses_what_this_gives(self):
        # Why factors() exists: pandas has no recursive time-decayed average.
        index = pandas.DatetimeIndex(["2024-01-02 09:00", "2024-01-02 09:05"])
        with self.assertRaisesRegex(NotImplementedError, "times is not supported with adjust=False"):
            pandas.Series([1.0, 2.0], index=index).ewm(halflife="5min", times=index, adjust=False).mean()


class Docstrings(unittest.TestCase):
    def test_examples_run(self):
        # help()'s examples; the one of factors() uses numpy.
        import doctest

        runner = doctest.DocTestRunner()
        tests = [t for t in doctest.DocTestFinder().find(_factors) if t.examples]
        names = sorted(t.name.rpartition(".")[2] for t in tests)
        self.assertEqual(names, ["factor", "factors"])
        for test in tests:
            if numpy is not None or test.name.endswith(".factor"):
                runner.run(test)
        self.assertEqual(runner.summarize(verbose=False).failed, 0)


if __name__ == "__main__":
    unittest.main()
