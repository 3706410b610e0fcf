"""numpy arrays of more dimensions, sliced along any axis, in every layout,
with a broadcast alpha and out over an input: every result compared bit
for bit with 1-D calls on the same data."""

import array
import unittest

from support import SameBits, allocated_peak, bits, block, length_limit, numpy, one_by_one, pandas, trelvane


def as_buffers(values):
    """values (numpy float32) as buffers other than numpy arrays, each read
    as alpha: a memoryview of an array('f'), cast to values' shape, and
    the array('f') itself when values is 1-D."""
    flat = array.array("f", numpy.ascontiguousarray(values).tobytes())
    kinds = [(f"memoryview cast to {values.shape}", memoryview(flat).cast("B").cast("f", values.shape))]
    if values.ndim == 1:
        kinds.append(("array('f')", flat))
    return kinds


@unittest.skipIf(numpy is None, "numpy is not installed")
class Slices(SameBits, unittest.TestCase):
    def test_every_axis_as_slices(self):
        for shape in ((3, 50), (4, 1, 7), (5, 2, 6), (2, 3, 4, 5), (3, 0), (0, 4), (6, 1)):
            series, alpha = block(shape)
            for axis in range(-len(shape), len(shape)):
                want = one_by_one(series, alpha, axis)
                for workers in (1, 2, 3, None):
                    what = f"shape {shape}, axis {axis}, workers {workers}"
                    self.assertSameBits(trelvane.smooth(series, alpha, axis=axis, workers=workers), want, what)

    def test_layouts_and_out(self):
        series, alpha = block((6, 40), seed=2)
        for axis in (0, 1):
            want = one_by_one(series, alpha, axis)
            cases = [
                ("Fortran-ordered inputs", numpy.asfortranarray(series), numpy.asfortranarray(alpha), None),
                ("strided inputs", numpy.repeat(series, 2, axis=1)[:, ::2], alpha, None),
                ("transposed view, transposed back", series.T.copy().T, alpha.T.copy().T, None),
                ("a separate out", series, alpha, numpy.zeros(series.shape, numpy.float32)),
                ("out is series", series.copy(), alpha, "series"),
                ("out is alpha", series, alpha.copy(), "alpha"),
            ]
            for what, s, a, out in cases:
                with self.subTest(f"{what}, axis {axis}"):
                    out = {"series": s, "alpha": a}.get(out, out) if isinstance(out, str) else out
                    got = trelvane.smooth(s, a, out, axis=axis, workers=3)
                    if out is not None:
                        self.assertIs(got, out)
                    self.assertSameBits(got, want, what)
                    numpy.testing.assert_array_equal(bits(series), bits(block((6, 40), seed=2)[0]))

    def test_out_partly_over_an_input(self):
        # Each row of out is the next row of the series in the same buffer:
        # every slice must still read the series as it was.
        for workers in (1, 2):
            buf = block((5, 30), seed=3)[0]
            alpha = block((4, 30), seed=4)[1]
            want = one_by_one(buf[:-1].copy(), alpha, -1)
            got = trelvane.smooth(buf[:-1], alpha, out=buf[1:], workers=workers)
            self.assertSameBits(got, want, f"out one row ahead of series, workers {workers}")

    def test_broadcast_alpha(self):
        # (shape of the series, axis, shape of alpha): each against 1-D calls
        # on the factors spelled out.
        cases = [
            ((5, 40), -1, (5, 1)),  # one factor per series
            ((5, 40), -1, (40,)),  # one per time step, shared
            ((5, 40), -1, (1, 40)),
            ((5, 40), -1, (1,)),
            ((40, 9), 0, (1, 9)),  # time-major: one per series
            ((40, 9), 0, (40, 1)),  # time-major: one per time step
            ((40, 9), 0, (9,)),
            ((3, 4, 30), -1, (4, 1)),
            ((3, 4, 30), 1, (3, 1, 30)),
            ((3, 4, 30), -1, (4, 30)),  # each series' factors contiguous, at their own place
            ((3, 4, 30), -1, (3, 1, 30)),
            ((3, 4, 30), 0, (4, 1)),
            ((30,), -1, (1,)),
            ((3, 0), -1, (3, 1)),
        ]
        # alpha as a numpy array and as buffers (array('f'), a memoryview
        # cast to its shape): every one broadcasts by the same rules.
        for shape, axis, alpha_shape in cases:
            series = block(shape, seed=6)[0]
            alpha = block(alpha_shape, seed=7)[1]
            want = one_by_one(series, numpy.ascontiguousarray(numpy.broadcast_to(alpha, shape)), axis)
            for kind, factors in [("numpy", alpha)] + as_buffers(alpha):
                for workers in (1, 3):
                    what = f"{shape} axis {axis}, alpha {alpha_shape} ({kind}), workers {workers}"
                    self.assertSameBits(trelvane.smooth(series, factors, axis=axis, workers=workers), want, what)
                    out = numpy.full(shape, 7, numpy.float32)
                    self.assertIs(trelvane.smooth(series, factors, out, axis=axis, workers=workers), out, what)
                    self.assertSameBits(out, want, what + ", out given")
            numpy.testing.assert_array_equal(bits(alpha), bits(block(alpha_shape, seed=7)[1]))
        # A buffer series too: a 1-D array('f') with a one-factor buffer.
        series = array.array("f", block((30,), seed=6)[0])
        for kind, factors in as_buffers(numpy.full(1, 0.25, numpy.float32)):
            got = trelvane.smooth(series, factors)
            self.assertIsInstance(got, array.array, kind)
            self.assertEqual(got.tobytes(), trelvane.smooth(series, array.array("f", [0.25] * 30)).tobytes(), kind)

    def test_broadcast_alpha_is_not_copied(self):
        # Natively a broadcast alpha is read in place. The ctypes engine's
        # function reads each slice's factors contiguously: it finds them in
        # place or writes a batch of slices of them into one buffer, never
        # an array of series' size; a 1-D series needs its length of them,
        # once.
        series = numpy.zeros((64, 4096), numpy.float32)  # 1 MiB: a copy of alpha would show
        out = numpy.empty_like(series)
        for alpha in (
            numpy.full((64, 1), 0.5, numpy.float32),
            numpy.full(4096, 0.5, numpy.float32),
            numpy.full((1, 4096), 0.5, numpy.float32),
            numpy.full(1, 0.5, numpy.float32),
            0.5,
        ):
            for workers in (1, 2):
                peak = allocated_peak(lambda: trelvane.smooth(series, alpha, out=out, workers=workers))
                self.assertLess(peak, series.nbytes // 4, (numpy.shape(alpha), workers))
        line, out = series.reshape(-1), out.reshape(-1)
        for alpha in (numpy.full(1, 0.5, numpy.float32), 0.5):
            peak = allocated_peak(lambda: trelvane.smooth(line, alpha, out=out))
            self.assertLess(
                peak,
                line.nbytes // 4 if trelvane.engine == "native" else line.nbytes * 3 // 2,
                f"1-D, {numpy.shape(alpha)}",
            )

    def test_out_over_a_broadcast_alpha(self):
        # alpha is out's first column, read for every element of its row:
        # writing out must not change the factors still to be read.
        for workers in (1, 2):
            buf = block((6, 50), seed=8)[1]
            series = block((6, 50), seed=9)[0]
            want = one_by_one(series, numpy.repeat(buf[:, :1], 50, axis=1), -1)
            got = trelvane.smooth(series, buf[:, :1], out=buf, workers=workers)
            self.assertSameBits(got, want, f"workers {workers}")
            buf = block((6, 50), seed=8)[1]
            want = one_by_one(series, numpy.broadcast_to(buf[0].copy(), (6, 50)), -1)
            got = trelvane.smooth(series, buf[0], out=buf, workers=workers)
            self.assertSameBits(got, want, f"alpha out's first row, workers {workers}")
            # The same with buffers: alpha a memoryview of out's first row, or
            # of its first column (a memoryview of a strided numpy view).
            for what, factors in (
                ("first row", lambda buf: memoryview(buf[0])),
                ("first column", lambda buf: memoryview(buf[:, :1])),
            ):
                buf = block((6, 50), seed=8)[1]
                want = one_by_one(
                    series, numpy.ascontiguousarray(numpy.broadcast_to(numpy.array(factors(buf)), (6, 50))), -1
                )
                got = trelvane.smooth(series, factors(buf), out=buf, workers=workers)
                self.assertSameBits(got, want, f"a memoryview of out's {what}, workers {workers}")
            # array('f') storage, out a memoryview of all of it cast to 2-D.
            store = array.array("f", block((6, 50), seed=8)[1].tobytes())
            want = one_by_one(series, numpy.broadcast_to(numpy.array(store[:50], numpy.float32), (6, 50)), -1)
            out = memoryview(store).cast("B").cast("f", (6, 50))
            self.assertIs(trelvane.smooth(series, memoryview(store)[:50], out, workers=workers), out)
            self.assertSameBits(numpy.asarray(out), want, f"array('f') storage, workers {workers}")

    def test_any_writable_out(self):
        # Layouts of out that the engines write in place (native) or through
        # a contiguous buffer copied back (ctypes), against 1-D calls.
        series, alpha = block((6, 40), seed=10)
        fortran = numpy.asfortranarray(series)
        cases = [
            ("empty_like of an F-order array", fortran, -1, lambda: numpy.empty_like(fortran)),
            ("F-order, axis 0", fortran, 0, lambda: numpy.empty_like(fortran)),
            ("a transposed array", series, -1, lambda: numpy.empty((40, 6), numpy.float32).T),
            ("every other element", series, -1, lambda: numpy.empty((6, 80), numpy.float32)[:, ::2]),
            ("reversed rows", series, 1, lambda: numpy.empty((6, 40), numpy.float32)[::-1]),
            ("1-D, every other element", series[0], -1, lambda: numpy.empty(80, numpy.float32)[::2]),
            ("1-D, reversed", series[0], -1, lambda: numpy.empty(40, numpy.float32)[::-1]),
            (
                "1-D, a memoryview of every other element",
                series[0],
                -1,
                lambda: memoryview(numpy.empty(80, numpy.float32))[::2],
            ),
        ]
        for what, s, axis, make in cases:
            a = alpha if s.ndim == 2 else alpha[0]
            want = one_by_one(s, a, axis) if s.ndim == 2 else trelvane.smooth(s.copy(), a.copy())
            for workers in (1, 3):
                out = make()
                self.assertIs(trelvane.smooth(s, a, out, axis=axis, workers=workers), out, what)
                self.assertSameBits(numpy.asarray(out), want, f"{what}, workers {workers}")

    def test_in_place_on_a_dataframes_values(self):
        if pandas is None:
            self.skipTest("pandas is not installed")
        series, alpha = block((30, 5), seed=11)
        frame = pandas.DataFrame({k: series[:, k] for k in range(5)})
        values = frame.to_numpy()  # F-ordered: the frame's block of columns, transposed
        self.assertFalse(values.flags.c_contiguous)
        want = one_by_one(series, alpha, 0)
        self.assertIs(trelvane.smooth(values, alpha, values, axis=0), values)
        self.assertSameBits(values, want, "in place")

    def test_whole_numbers_by_index(self):
        # numpy's integers (anything with __index__) as axis and workers.
        series, alpha = block((4, 50), seed=12)
        want = one_by_one(series, alpha, 0)
        for axis, workers in (
            (numpy.int64(0), numpy.int64(2)),
            (numpy.int32(-2), numpy.uint8(1)),
            (numpy.int64(0), None),
        ):
            with self.subTest(f"axis {axis!r}, workers {workers!r}"):
                self.assertSameBits(trelvane.smooth(series, alpha, axis=axis, workers=workers), want, "")
        self.assertSameBits(
            trelvane.smooth(series[0], alpha[0], axis=numpy.int64(-1), workers=numpy.int64(3)),
            trelvane.smooth(series[0].copy(), alpha[0].copy()),
            "1-D",
        )
        if trelvane.engine == "native":
            smoother = trelvane.Smoother(axis=numpy.int64(0), workers=numpy.int64(2))
            self.assertSameBits(smoother(series, alpha), want, "Smoother")

    def test_refusals(self):
        s, a = block((3, 4))
        frozen = s.copy()
        frozen.flags.writeable = False
        cases = [
            ("shapes differ", ValueError, r"shape \(3, 4\) but alpha has shape \(4, 3\)", (s, a.T), {}),
            (
                "alpha does not broadcast",
                ValueError,
                r"alpha has shape \(4, 1\), which does not broadcast",
                (s, numpy.zeros((4, 1), numpy.float32)),
                {},
            ),
            (
                "alpha would broadcast the series",
                ValueError,
                r"alpha has shape \(2, 3, 4\), which does not",
                (s, numpy.zeros((2, 3, 4), numpy.float32)),
                {},
            ),
            (
                "a buffer that does not broadcast",
                ValueError,
                r"alpha has shape \(4, 1\), which does not broadcast",
                (s, memoryview(a.T[:, :1].copy())),
                {},
            ),
            (
                "a 1-D buffer of another length",
                ValueError,
                r"alpha has shape \(3,\), which does not broadcast",
                (s, array.array("f", a[:, 0])),
                {},
            ),
            (
                "a buffer of more dimensions",
                ValueError,
                r"alpha has shape \(2, 3, 4\), which does not",
                (s, memoryview(numpy.zeros((2, 3, 4), numpy.float32))),
                {},
            ),
            (
                "1-D: a buffer of another length",
                ValueError,
                "series has 4 elements but alpha has 3$",
                (s[0], array.array("f", a[:, 0])),
                {},
            ),
            ("axis out of range", ValueError, "axis 2 is out of range", (s, a), {"axis": 2}),
            ("axis not a number", TypeError, "axis must be a whole number", (s, a), {"axis": "0"}),
            (
                "out of another shape",
                ValueError,
                r"out has shape \(12,\)",
                (s, a),
                {"out": numpy.zeros(12, numpy.float32)},
            ),
            (
                "out over itself",
                ValueError,
                r"out has elements that overlap each other \(strides \(0, 4\)",
                (s, a),
                {"out": numpy.lib.stride_tricks.as_strided(numpy.zeros(4, numpy.float32), (3, 4), (0, 4))},
            ),
            ("True as axis", TypeError, "axis must be a whole number, not bool", (s, a), {"axis": True}),
            ("read-only out", ValueError, "out is read-only", (s, a), {"out": frozen}),
            ("float64 block", TypeError, r"astype\(numpy.float32\)", (s.astype(numpy.float64), a), {}),
            ("masked block", TypeError, "masked array; pass skipna=True", (numpy.ma.masked_array(s), a), {}),
            ("a single value", ValueError, "single value", (numpy.float32(1) + numpy.zeros((), numpy.float32), a), {}),
            ("no workers", ValueError, "at least 1", (s, a), {"workers": 0}),
            ("fractional workers", TypeError, "whole number", (s, a), {"workers": 2.5}),
            ("True as workers", TypeError, "whole number", (s, a), {"workers": True}),
            ("workers refused in 1-D too", ValueError, "at least 1", (s[0], a[0]), {"workers": -1}),
        ]
        for what, error, message, args, kwargs in cases:
            with self.subTest(what), self.assertRaisesRegex(error, message):
                trelvane.smooth(*args, **kwargs)

    def test_too_long_along_the_axis_only(self):
        s, a = block((2, 4))
        with length_limit(3):
            with self.assertRaisesRegex(ValueError, "4 elements is more than Trelvane's limit of 3"):
                trelvane.smooth(s, a)
            numpy.testing.assert_array_equal(bits(trelvane.smooth(s, a, axis=0)), bits(one_by_one(s, a, 0)))


if __name__ == "__main__":
    unittest.main()
