"""Missing data, skipna=True: a NaN element of series (a pandas NA, a
masked element) is skipped. Against one exact reference, the library's
own call on the series without its missing elements: every output of a
missing element is the output before it, and those before the first
number are NaN. On both engines (ctest runs each), every kernel set and
layout, in every rounding mode, with FTZ/DAZ and without; chunks and
carried running values that end inside a gap; pandas' ignore_na."""

import io
import itertools
import json
import math
import pickle
import struct
import unittest
from array import array

from support import NATIVE, _rules, bits_of, numpy, pandas, special_block, trelvane
from test_engine import Environment, kernels, using

NAN = 0x7FC00000  # what a series that has not started gives
U = -1  # in a table of outputs: exactly NAN (any other NaN there matches any NaN)


def reference(series, alpha):
    """skipna on a 1-D series (bit patterns in and out): the plain call on
    its numbers alone, each missing element repeating the output before it."""
    nan = lambda u: (u & 0x7FFFFFFF) > 0x7F800000
    kept = [t for t, u in enumerate(series) if not nan(u)]
    pack = lambda us: array("f", struct.pack(f"<{len(us)}I", *us))
    done = bits_of(trelvane.smooth(pack([series[t] for t in kept]), pack([alpha[t] for t in kept]))) if kept else []
    out, last = [], U
    for t in range(len(series)):
        if kept and t == kept[0]:
            last = done.pop(0)
            kept.pop(0)
        out.append(last)
    return out


def unmarked(outputs):
    return [NAN if u == U else u for u in outputs]


def reference_block(series, alpha, axis):
    s, a = numpy.moveaxis(series, axis, -1), numpy.moveaxis(numpy.broadcast_to(alpha, series.shape), axis, -1)
    out = numpy.empty(s.shape, numpy.uint32)
    for index in numpy.ndindex(s.shape[:-1]):
        out[index] = unmarked(reference(s[index].view(numpy.uint32).tolist(), a[index].view(numpy.uint32).tolist()))
    return numpy.moveaxis(out, -1, axis)


def f(*values):
    return [struct.unpack("<I", struct.pack("<f", v))[0] for v in values]


nan, inf = math.nan, math.inf
QNAN, SNAN, NEG_NAN = 0x7FC00000, 0x7FA00000, 0xFFC00001

# (what, series, alpha, the outputs): each a behaviour of a skipped element.
CASES = [
    ("a gap holds the value", f(1, nan, nan, 3), f(0, 0.5, 0.5, 0.5), f(1, 1, 1, 2)),
    ("leading NaN, until the first number", f(nan, nan, 1, 3), f(0.5, 0.5, 0.5, 0.5), [U, U] + f(1, 2)),
    ("the first number's factor is not read", f(nan, 4, 6), f(0.5, nan, 0.5), [U] + f(4, 5)),
    ("a gap at the end", f(1, 3, nan, nan), f(0, 0.5, 0.5, 0.5), f(1, 2, 2, 2)),
    ("all NaN", f(nan, nan, nan), f(0.5, 0.5, 0.5), [U] * 3),
    ("one NaN", f(nan), f(0.5), [U]),
    ("any NaN is missing", [0x3F800000, SNAN, NEG_NAN, QNAN, 0x40400000], f(0, 0.5, 0.5, 0.5, 0.5), f(1, 1, 1, 1, 2)),
    # A skipped step is not the factor 0, whose 0 * NaN is NaN.
    ("a skipped step reads no factor", f(2, nan, 4), f(0, nan, 0.5), f(2, 2, 3)),
    ("a NaN factor still propagates", f(2, 4, 6), f(0, nan, 0.5), f(2, nan, nan)),
    ("infinity beside a gap", f(1, nan, inf, nan, 1), f(0, 0.5, 0.5, 0.5, 0.5), f(1, 1, inf, inf, inf)),
    ("-infinity first, then a gap", f(nan, -inf, nan, 3), f(0, 0.5, 0.5, 0.5), [U] + f(-inf, -inf, -inf)),
    ("infinity with the factor 0 is NaN, as without skipna", f(2, nan, inf), f(0, 0.5, 0), f(2, 2, nan)),
    (
        "zeros of both signs across a gap",
        f(-0.0, nan, nan, 0.0, nan),
        f(0, 0.5, 0.5, 0, 0.5),
        f(-0.0, -0.0, -0.0, 0.0, 0.0),
    ),
    ("a subnormal across a gap", [0x00000001, QNAN, 0x00000001], f(0, 0.5, 1), [1, 1, 1]),
]


def same_nan(got, want):
    """got's bits are want's (U: exactly NAN; another NaN: any NaN)."""
    isnan = lambda u: u != U and (u & 0x7FFFFFFF) > 0x7F800000
    return len(got) == len(want) and all(
        g == NAN if w == U else g == w or (isnan(g) and isnan(w)) for g, w in zip(got, want)
    )


class Behaviours(unittest.TestCase):
    """The table on 1-D buffers, then every case as each layout's series."""

    def test_cases(self):
        for what, series, alpha, want in CASES:
            with self.subTest(what):
                pack = lambda us: array("f", struct.pack(f"<{len(us)}I", *us))
                got = bits_of(trelvane.smooth(pack(series), pack(alpha), skipna=True))
                self.assertTrue(same_nan(got, want), f"{what}: {[hex(u) for u in got]}")
                self.assertTrue(same_nan(unmarked(reference(series, alpha)), want), what)

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_cases_in_blocks(self):
        # Every case as one series among others, in rows and time-major, on each kernel set.
        for name in kernels():
            for what, series, alpha, want in CASES:
                s = numpy.array([series] * 41, numpy.uint32).view(numpy.float32)
                a = numpy.array([alpha] * 41, numpy.uint32).view(numpy.float32)
                with self.subTest(name, case=what), using(name):
                    for layout, got in (
                        ("rows", trelvane.smooth(s, a, skipna=True)),
                        ("time-major", trelvane.smooth(s.T.copy(), a.T.copy(), axis=0, skipna=True).T),
                    ):
                        for row in numpy.ascontiguousarray(got).view(numpy.uint32).tolist():
                            self.assertTrue(same_nan(row, want), f"{layout}: {[hex(u) for u in row]}")

    def test_without_skipna_nan_spreads(self):
        x = array("f", [1, nan, 3])
        self.assertTrue(math.isnan(trelvane.smooth(x, 0.5)[2]))
        self.assertEqual(bits_of(trelvane.smooth(x, 0.5, skipna=False)), bits_of(trelvane.smooth(x, 0.5)))

    def test_skipna_must_be_a_flag(self):
        for value in (1, "yes", None):
            with self.subTest(value), self.assertRaisesRegex(TypeError, "skipna must be True or False"):
                trelvane.smooth(array("f", [1, 2]), 0.5, skipna=value)


def nan_as_one(bits):
    return numpy.where((bits & 0x7FFFFFFF) > 0x7F800000, NAN, bits)


def missing_block(rng, shape, share):
    series, alpha = special_block(rng, shape)
    series = numpy.where(rng.random(shape) < share, numpy.float32(nan), series)
    series[..., : shape[-1] // 5] = numpy.nan  # leading gaps, some series all missing
    return series, alpha


@unittest.skipIf(numpy is None, "numpy is not installed")
class Environments(unittest.TestCase):
    """Blocks with gaps against the reference, under every rounding mode
    and FTZ/DAZ, for each kernel set, layout and alpha's broadcast."""

    # flush: none, FTZ alone, DAZ alone, both.
    ENVIRONMENTS = [
        (mode, flush)
        for mode in Environment.MODES
        for flush in (False, Environment.FTZ, Environment.DAZ, True)
        if Environment.X86 or not flush
    ]

    def check(self, series, alpha, axis, what, workers=(1, None)):
        for mode, flush in self.ENVIRONMENTS:
            with Environment.of(mode, flush):
                want = reference_block(series, alpha, axis)
                got = {w: trelvane.smooth(series, alpha, axis=axis, workers=w, skipna=True) for w in workers}
            for w, result in got.items():  # (a NaN's payload depends on the operands' order)
                numpy.testing.assert_array_equal(
                    nan_as_one(numpy.ascontiguousarray(result).view(numpy.uint32)),
                    nan_as_one(want),
                    f"{what}, {mode}, FTZ/DAZ {flush}, workers {w}",
                )

    def test_layouts(self):
        rng = numpy.random.default_rng(5)
        for name in kernels():
            with self.subTest(name), using(name):
                for share in (0.0, 0.1, 0.6):
                    series, alpha = missing_block(rng, (37, 61), share)
                    self.check(series, alpha, -1, f"rows, {share} missing")
                    self.check(series.T.copy(), alpha.T.copy(), 0, f"time-major, {share} missing")
                    self.check(series, alpha[:, :1], -1, "a factor per series")
                    self.check(series.T.copy(), alpha[:1, :].T.copy(), 0, "time-major, a factor per time step")
                    self.check(series[:, ::2], alpha[:, ::2], -1, "strided")
                    started = series.copy()
                    started[:, 0] = 1.5  # every series started at element 0: rows stepped together
                    self.check(started, alpha, -1, f"rows started at once, {share} missing")

    def test_zeros_across_gaps(self):
        # Each rounding mode keeps a zero's sign across a gap: a step that
        # added a zero of the wrong sign would flip +0 when rounding down,
        # -0 otherwise.
        series = numpy.array([[0.0, nan, nan, 1], [-0.0, nan, nan, 1]] * 4, numpy.float32)
        alpha = numpy.zeros_like(series)
        self.check(series, alpha, -1, "rows")
        self.check(series.T.copy(), alpha.T.copy(), 0, "time-major")

    def test_a_gap_leaves_the_running_value_whatever_it_is(self):
        # A subnormal double running value, which FTZ or DAZ would flush in
        # any arithmetic, comes out of a gap as it went in.
        if not NATIVE:
            self.skipTest("running values need the native engine")
        start = numpy.array([5e-324, -5e-324, 1e-310, -0.0] * 5)
        gap = numpy.full((4, 20), numpy.nan, numpy.float32)
        for mode, flush in self.ENVIRONMENTS:
            for what, series, axis in (("rows", gap.T.copy(), -1), ("time-major", gap, 0)):
                with Environment.of(mode, flush):
                    _, state = trelvane.smooth(series, 0.5, axis=axis, skipna=True, initial=start, return_state=True)
                numpy.testing.assert_array_equal(
                    state.view(numpy.uint64), start.view(numpy.uint64), f"{what}, {mode}, FTZ/DAZ {flush}"
                )

    def test_threads(self):
        # Enough work for the default to use threads.
        rng = numpy.random.default_rng(6)
        series, alpha = missing_block(rng, (24, 1 << 13), 0.1)
        self.check(series, alpha, -1, "rows", (1, 4, None))
        self.check(series.T.copy(), alpha.T.copy(), 0, "time-major", (1, 4, None))

    def test_flags_are_those_of_the_numbers(self):
        # The flags a call raises are those of the steps it takes: no
        # skipped element, and no factor of a first number, is computed.
        libm = Environment.libm
        flags, inexact = (0x3D, 0x20) if Environment.X86 else (0x1F, 0x10)
        cases = [
            ("a first number's factor", f(nan, 3e38, 1), f(0, 2, 0.5)),
            ("an overflow that does happen", f(1, 3e38, 1), f(0, 2, 0.5)),
        ]
        for name, (what, series, alpha), axis in itertools.product(kernels(), cases, (0, 1)):
            s = numpy.array([series] * 64, numpy.uint32).view(numpy.float32)  # (enough for vectors)
            a = numpy.array([alpha] * 64, numpy.uint32).view(numpy.float32)
            if axis == 0:
                s, a = s.T.copy(), a.T.copy()
            raised = {}
            with using(name):
                for how, call in (
                    ("reference", lambda: reference_block(s, a, axis)),
                    ("skipna", lambda: trelvane.smooth(s, a, axis=axis, skipna=True)),
                ):
                    libm.feclearexcept(flags)
                    call()
                    raised[how] = libm.fetestexcept(flags) & ~inexact
            with self.subTest(name, case=what, axis=axis):
                self.assertEqual(raised["skipna"], raised["reference"])


@unittest.skipIf(numpy is None, "numpy is not installed")
class Chunks(unittest.TestCase):
    """A series in chunks, cut inside its gaps, gives the bits of one call."""

    def test_state_carried_across_every_cut(self):
        if not NATIVE:
            self.skipTest("running values need the native engine")
        rng = numpy.random.default_rng(8)
        series, alpha = missing_block(rng, (5, 40), 0.3)
        series[:, 10:20] = numpy.nan  # a long gap inside
        whole = trelvane.smooth(series, alpha, skipna=True)
        for cut in range(41):
            first, state = trelvane.smooth(series[:, :cut], alpha[:, :cut], skipna=True, return_state=True)
            rest = trelvane.smooth(series[:, cut:], alpha[:, cut:], skipna=True, initial=state)
            numpy.testing.assert_array_equal(
                numpy.hstack([first, rest]).view(numpy.uint32), whole.view(numpy.uint32), f"cut at {cut}"
            )

    def test_a_started_nan_stays_started(self):
        # Running values that are NaN, signalling ones among them (a step
        # quiets 0x7ff0000000000001 into the bits of a series not started):
        # one call and two chunks give the same bits, with skipna and without.
        if not NATIVE:
            self.skipTest("running values need the native engine")
        x = numpy.array([1, 2, 3, 4], numpy.float32)
        for start, skipna, series in itertools.product(
            (0x7FF0000000000001, 0xFFF0000000000001, 0x7FF4000000000000, 0x7FF8000000000002),
            (False, True),
            ("one", "many"),
        ):
            initial = numpy.array([start] * (1 if series == "one" else 20), numpy.uint64).view(numpy.float64)
            initial = float(initial[0]) if series == "one" else initial
            block = x if series == "one" else numpy.tile(x, (20, 1)).T.copy()
            axis = -1 if series == "one" else 0
            with self.subTest(hex(start), skipna=skipna, series=series):
                whole = trelvane.smooth(block, 0.5, axis=axis, skipna=skipna, initial=initial)
                first, state = trelvane.smooth(
                    block[:2], 0.5, axis=axis, skipna=skipna, initial=initial, return_state=True
                )
                rest = trelvane.smooth(block[2:], 0.5, axis=axis, skipna=skipna, initial=state)
                chunks = numpy.concatenate([first, rest])
                self.assertTrue(numpy.isnan(chunks).all())
                numpy.testing.assert_array_equal(chunks.view(numpy.uint32), whole.view(numpy.uint32))
                self.assertNotIn(_rules.UNSTARTED_BITS, numpy.atleast_1d(state).view(numpy.uint64).tolist())

    def test_smoother_chunks_ending_inside_a_gap(self):
        if not NATIVE:
            self.skipTest("the Smoother needs the native engine")
        x = numpy.array([nan, nan, 1, nan, nan, nan, 5, nan, 7, nan], numpy.float32)
        a = numpy.full(10, 0.5, numpy.float32)
        whole = trelvane.smooth(x, a, skipna=True)
        for cuts in ([1], [3, 4], [1, 2, 3, 4, 5, 6, 7, 8, 9], [4, 8]):
            s = trelvane.Smoother(skipna=True)
            bounds = [0, *cuts, 10]
            got = numpy.concatenate([s(x[i:j], a[i:j]) for i, j in zip(bounds, bounds[1:])])
            with self.subTest(cuts):
                numpy.testing.assert_array_equal(got.view(numpy.uint32), whole.view(numpy.uint32))


@unittest.skipIf(numpy is None, "numpy is not installed")
class Carried(unittest.TestCase):
    """initial and return_state: what they take and refuse."""

    def test_running_values(self):
        if not NATIVE:
            with self.assertRaisesRegex(RuntimeError, "need the native engine"):
                trelvane.smooth(numpy.ones(3, numpy.float32), 0.5, return_state=True)
            return
        x = numpy.array([[1, 3], [5, 7]], numpy.float32)
        for what, initial, want in [
            ("a number for every series", 2.0, [[1.5, 2.25], [3.5, 5.25]]),
            ("an int a double holds", 2, [[1.5, 2.25], [3.5, 5.25]]),
            ("one per series", numpy.array([2.0, 4.0]), [[1.5, 2.25], [4.5, 5.75]]),
            ("NaN carries", numpy.array([nan, 0.0]), [[nan, nan], [2.5, 4.75]]),
            ("infinity carries", numpy.array([inf, 0.0]), [[inf, inf], [2.5, 4.75]]),
        ]:
            with self.subTest(what):
                out, state = trelvane.smooth(x, 0.5, initial=initial, return_state=True)
                numpy.testing.assert_array_equal(out, numpy.array(want, numpy.float32))
                self.assertEqual(state.dtype, numpy.float64)
                self.assertEqual(state.shape, (2,))
        # The state is a float for one series, the initial values stay as given.
        start = numpy.array([2.0, 4.0])
        out, state = trelvane.smooth(x[0], 0.5, initial=1.0, return_state=True)
        self.assertIsInstance(state, float)
        trelvane.smooth(x, 0.5, initial=start)
        self.assertEqual(start.tolist(), [2.0, 4.0])
        # An empty series gives back the values it was given.
        self.assertEqual(trelvane.smooth(numpy.zeros(0, numpy.float32), 0.5, initial=3.0, return_state=True)[1], 3.0)

    def test_saved_running_values(self):
        # Each way the guide gives to keep running values gives back their
        # bits, the NaN of a series not started among them; JSON's NaN loses it.
        if not NATIVE:
            self.skipTest("running values need the native engine")
        x = numpy.array([[nan, 5, 6], [-0.0, nan, 1], [1e-45, 2, 3], [nan, nan, 7]], numpy.float32)
        _, state = trelvane.smooth(x[:, :1], 0.5, skipna=True, return_state=True)
        file = io.BytesIO()
        numpy.save(file, state)
        saved = {
            ".npy": lambda: (file.seek(0), numpy.load(file))[1],
            "pickle": lambda: pickle.loads(pickle.dumps(state)),
            "bits in JSON": lambda: numpy.array(
                json.loads(json.dumps(state.view(numpy.uint64).tolist())), numpy.uint64
            ).view(numpy.float64),
            "one by one, bits in JSON": lambda: numpy.array(
                [
                    struct.unpack(
                        "<d",
                        struct.pack("<Q", json.loads(json.dumps(struct.unpack("<Q", struct.pack("<d", float(v)))[0]))),
                    )[0]
                    for v in state
                ]
            ),
        }
        want = trelvane.smooth(x, 0.5, skipna=True)[:, 1:]
        for how, load in saved.items():
            with self.subTest(how):
                kept = load()
                numpy.testing.assert_array_equal(kept.view(numpy.uint64), state.view(numpy.uint64))
                got = trelvane.smooth(x[:, 1:], 0.5, skipna=True, initial=kept)
                numpy.testing.assert_array_equal(got.view(numpy.uint32), want.view(numpy.uint32))
        lost = numpy.array(json.loads(json.dumps(state.tolist())))
        self.assertTrue(numpy.isnan(trelvane.smooth(x[:, 1:], 0.5, skipna=True, initial=lost)[0]).all())

    def test_refused(self):
        if not NATIVE:
            self.skipTest("the ctypes engine refuses them all")
        x = numpy.ones((2, 3), numpy.float32)
        for what, error, message, kwargs in [
            (
                "float32 running values",
                TypeError,
                r"dtype float32, not float64.*astype\(numpy.float64\)",
                {"initial": numpy.zeros(2, numpy.float32)},
            ),
            ("another shape", ValueError, r"initial has shape \(3,\).*\(2,\)", {"initial": numpy.zeros(3)}),
            ("an int beyond a double", ValueError, "not a double exactly", {"initial": 2**64 + 1}),
            ("an int beyond any double", ValueError, "not a double exactly", {"initial": 10**400}),
            ("a bool", TypeError, "not True or False", {"initial": True}),
            ("a complex number", TypeError, "initial must be a float", {"initial": 1j}),
            ("a string", TypeError, "^initial must be a float or float64 running values, not str$", {"initial": "1.0"}),
            (
                "a list of strings",
                TypeError,
                "^initial must be a float or float64 running values, not list$",
                {"initial": ["1.0", "2.0"]},
            ),
            (
                "masked running values",
                TypeError,
                r"^initial is a masked array; a running value cannot be missing .*initial\.data",
                {"initial": numpy.ma.masked_array([200.0, 1.0], mask=[True, False])},
            ),
            ("return_state not a flag", TypeError, "return_state must be True or False", {"return_state": 1}),
        ]:
            with self.subTest(what), self.assertRaisesRegex(error, message):
                trelvane.smooth(x, 0.5, **kwargs)


@unittest.skipIf(numpy is None, "numpy is not installed")
class MissingKinds(unittest.TestCase):
    """A masked array and a nullable Float32 column: their missing elements
    are NaN elements, whatever the values under them."""

    def test_masked_array(self):
        values = numpy.array([1, 99, 3, -5, 7], numpy.float32)
        mask = [False, True, False, True, False]
        want = trelvane.smooth(numpy.where(mask, numpy.float32(nan), values), 0.5, skipna=True)
        got = trelvane.smooth(numpy.ma.masked_array(values, mask=mask), 0.5, skipna=True)
        numpy.testing.assert_array_equal(got.view(numpy.uint32), want.view(numpy.uint32))
        self.assertEqual(values.tolist(), [1, 99, 3, -5, 7])  # the values under the mask stay
        with self.assertRaisesRegex(TypeError, "masked array; pass skipna=True"):
            trelvane.smooth(numpy.ma.masked_array(values, mask=mask), 0.5)

    @unittest.skipIf(pandas is None, "pandas is not installed")
    def test_nullable_float32(self):
        x = pandas.Series([1, None, 3, None, 5], dtype="Float32", index=list("abcde"))
        want = trelvane.smooth(numpy.array([1, nan, 3, nan, 5], numpy.float32), 0.5, skipna=True)
        got = trelvane.smooth(x, 0.5, skipna=True)
        self.assertTrue(got.index.equals(x.index))
        numpy.testing.assert_array_equal(got.to_numpy().view(numpy.uint32), want.view(numpy.uint32))
        frame = pandas.DataFrame({"p": x, "q": x.astype("float32")})
        both = trelvane.smooth(frame, 0.5, skipna=True)
        for column in "pq":
            numpy.testing.assert_array_equal(both[column].to_numpy().view(numpy.uint32), want.view(numpy.uint32))
        with self.assertRaisesRegex(TypeError, "pass skipna=True") as caught:
            trelvane.smooth(x, 0.5)
        self.assertNotIn("fillna", str(caught.exception))

    @unittest.skipIf(pandas is None, "pandas is not installed")
    def test_pandas_ignore_na(self):
        # pandas' ewm(adjust=False, ignore_na=True) computes in double: the
        # same bits where the float32 terms are exact, factors 2**-k; not
        # for others (1 - 0.1 and 0.75 * x round in float32 here).
        rng = numpy.random.default_rng(9)
        x = (100 + rng.standard_normal(5000).cumsum()).astype(numpy.float32)
        x[rng.random(5000) < 0.1] = numpy.nan
        x[:3] = numpy.nan
        for factor, equal in ((0.5, True), (0.25, True), (0.125, True), (2.0**-10, True), (0.75, False)):
            ours = trelvane.smooth(pandas.Series(x), factor, skipna=True).to_numpy()
            theirs = pandas.Series(x).ewm(alpha=factor, adjust=False, ignore_na=True).mean()
            theirs = theirs.to_numpy().astype(numpy.float32)
            with self.subTest(factor):
                self.assertEqual(numpy.array_equal(ours, theirs, equal_nan=True), equal)


if __name__ == "__main__":
    unittest.main()
