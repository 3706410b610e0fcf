"""Tests of the module beyond one series: numpy arrays of more dimensions,
sliced along any axis and run on threads, and pandas Series and DataFrames.
Every result is compared bit for bit with 1-D calls on the same data. Run
with TRELVANE_LIBRARY set to the built library:
python3 -m unittest python/test_shapes.py"""

import array
import os
import signal
import subprocess
import sys
import threading
import unittest
import unittest.mock
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_trelvane import allocated_peak, length_limit, numpy, pandas, trelvane  # noqa: E402  (numpy, pandas: None when missing)
from trelvane import _loading, _rules  # noqa: E402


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


def bits(values):
    return numpy.ascontiguousarray(values).view(numpy.uint32)


def as_buffers(values):
    """values (numpy float32) as buffers other than numpy arrays, each read
    as alpha: a memoryview of an array('f'), cast to values' shape, and
    the array('f') itself when values is 1-D."""
    flat = array.array("f", numpy.ascontiguousarray(values).tobytes())
    kinds = [(f"memoryview cast to {values.shape}", memoryview(flat).cast("B").cast("f", values.shape))]
    if values.ndim == 1:
        kinds.append(("array('f')", flat))
    return kinds


def one_by_one(series, alpha, axis):
    """The reference: a 1-D call for every slice along axis."""
    s, a = numpy.moveaxis(series, axis, -1), numpy.moveaxis(alpha, axis, -1)
    out = numpy.empty(s.shape, numpy.float32)
    for index in numpy.ndindex(s.shape[:-1]):
        out[index] = trelvane.smooth(numpy.ascontiguousarray(s[index]), numpy.ascontiguousarray(a[index]))
    return numpy.moveaxis(out, -1, axis)


@unittest.skipIf(numpy is None, "numpy is not installed")
class Slices(unittest.TestCase):
    def assertSameBits(self, got, want, what):
        self.assertEqual(got.shape, want.shape, what)
        self.assertEqual(got.dtype, numpy.float32, what)
        numpy.testing.assert_array_equal(bits(got), bits(want), what)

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
            ((5, 40), -1, (5, 1)),     # one factor per series
            ((5, 40), -1, (40,)),      # one per time step, shared
            ((5, 40), -1, (1, 40)),
            ((5, 40), -1, (1,)),
            ((40, 9), 0, (1, 9)),      # time-major: one per series
            ((40, 9), 0, (40, 1)),     # time-major: one per time step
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
        # place or writes one slice of them at a time for each thread, never
        # an array of series' size; a 1-D series needs its length of them,
        # once.
        series = numpy.zeros((64, 4096), numpy.float32)  # 1 MiB: a copy of alpha would show
        out = numpy.empty_like(series)
        for alpha in (numpy.full((64, 1), 0.5, numpy.float32), numpy.full(4096, 0.5, numpy.float32),
                      numpy.full((1, 4096), 0.5, numpy.float32), numpy.full(1, 0.5, numpy.float32), 0.5):
            for workers in (1, 2):
                peak = allocated_peak(lambda: trelvane.smooth(series, alpha, out=out, workers=workers))
                self.assertLess(peak, series.nbytes // 4, (numpy.shape(alpha), workers))
        line, out = series.reshape(-1), out.reshape(-1)
        for alpha in (numpy.full(1, 0.5, numpy.float32), 0.5):
            peak = allocated_peak(lambda: trelvane.smooth(line, alpha, out=out))
            self.assertLess(peak, line.nbytes // 4 if trelvane.engine == "native" else line.nbytes * 3 // 2,
                            f"1-D, {numpy.shape(alpha)}")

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
            for what, factors in (("first row", lambda buf: memoryview(buf[0])),
                                  ("first column", lambda buf: memoryview(buf[:, :1]))):
                buf = block((6, 50), seed=8)[1]
                want = one_by_one(series, numpy.ascontiguousarray(
                    numpy.broadcast_to(numpy.array(factors(buf)), (6, 50))), -1)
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
            ("1-D, a memoryview of every other element", series[0], -1,
             lambda: memoryview(numpy.empty(80, numpy.float32))[::2]),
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
        for axis, workers in ((numpy.int64(0), numpy.int64(2)), (numpy.int32(-2), numpy.uint8(1)),
                              (numpy.int64(0), None)):
            with self.subTest(f"axis {axis!r}, workers {workers!r}"):
                self.assertSameBits(trelvane.smooth(series, alpha, axis=axis, workers=workers), want, "")
        self.assertSameBits(trelvane.smooth(series[0], alpha[0], axis=numpy.int64(-1), workers=numpy.int64(3)),
                            trelvane.smooth(series[0].copy(), alpha[0].copy()), "1-D")
        if trelvane.engine == "native":
            smoother = trelvane.Smoother(axis=numpy.int64(0), workers=numpy.int64(2))
            self.assertSameBits(smoother(series, alpha), want, "Smoother")

    def test_workers_never_change_the_result(self):
        series, alpha = block((64, 3000), seed=5)
        want = one_by_one(series, alpha, -1)
        for workers in (1, 2, 4, 8, 63, 64, 65, 1000, None):
            self.assertSameBits(trelvane.smooth(series, alpha, workers=workers), want, f"workers {workers}")

    def test_callers_on_threads(self):
        # Calls from several threads at once, with worker counts below and
        # above the number of cores, share or start pools.
        series, alpha = block((32, 500), seed=9)
        want = one_by_one(series, alpha, -1)
        counts = [1, 2, 3, 8, 40, 2] * 3
        with ThreadPoolExecutor(6) as callers:
            results = list(callers.map(lambda w: trelvane.smooth(series, alpha, workers=w), counts))
        for workers, got in zip(counts, results):
            self.assertSameBits(got, want, f"workers {workers}")

    @unittest.skipUnless(trelvane.engine == "ctypes", "the ctypes engine's threads (test_engine.py: native)")
    def test_workers_run_at_once(self):
        # Four slices on four workers: each call waits until all four are
        # inside the library wrapper, which only concurrent threads get past.
        real = _loading.library().Trelvane
        barrier = threading.Barrier(4, timeout=10)
        threads = set()

        def waiting(*args):
            threads.add(threading.get_ident())
            barrier.wait()
            return real(*args)

        fake = unittest.mock.Mock(Trelvane=waiting)
        series, alpha = block((4, 1 << 16), seed=6)  # enough work for four threads
        # alpha in full, and broadcast: one factor per series (written for
        # each thread, which all are inside at once), one per time step.
        for factors in (alpha, alpha[:, 1:2], alpha[0]):
            threads.clear()
            with unittest.mock.patch.object(_loading, "library", return_value=fake):
                got = trelvane.smooth(series, factors, workers=4)
            self.assertEqual(len(threads), 4)
            want = one_by_one(series, numpy.ascontiguousarray(numpy.broadcast_to(factors, series.shape)), -1)
            self.assertSameBits(got, want, f"four threads, alpha {factors.shape}")
        # One worker: every call on the calling thread.
        threads.clear()
        with unittest.mock.patch.object(_loading, "library", return_value=unittest.mock.Mock(
                Trelvane=lambda *args: threads.add(threading.get_ident()) or real(*args))):
            trelvane.smooth(series, alpha, workers=1)
        self.assertEqual(threads, {threading.get_ident()})

    @unittest.skipUnless(hasattr(os, "fork"), "no fork here")
    def test_threads_after_fork(self):
        # The parent's pool has no threads in a forked child: the child
        # must start its own rather than wait on it (the alarm ends a wait).
        series, alpha = block((4, 1 << 16), seed=8)  # enough work for two threads
        want = trelvane.smooth(series, alpha, workers=2)
        pid = os.fork()
        if pid == 0:
            signal.alarm(10)
            os._exit(0 if numpy.array_equal(bits(trelvane.smooth(series, alpha, workers=2)), bits(want)) else 1)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)

    def test_default_workers(self):
        # The default takes threads by the amount of work, never more than
        # the cores; an explicit number is an upper bound.
        if trelvane.engine == "native":
            threads = lambda shape, workers, axis=-1: trelvane._native._threads(shape, axis, workers)
        else:
            from trelvane import _ctypes_engine
            threads = lambda shape, workers, axis=-1: _ctypes_engine.threads_for(
                workers, shape[0], shape[1])
        cores = os.cpu_count() or 1
        cases = [((1, 100), None, 1), ((100000, 16), 1, 1), ((2, 10), None, 1), ((16, 10**6), 4, 4),
                 ((16, 10**6), 1, 1), ((3, 10**6), None, min(3, cores)), ((cores * 4, 1 << 20), None, cores),
                 ((16, 10**6), 1000, min(16, cores * 1000))]
        for shape, workers, want in cases:
            with self.subTest(shape=shape, workers=workers):
                got = threads(shape, workers)
                self.assertEqual(got, min(want, cores) if workers is None else want)

    def test_refusals(self):
        s, a = block((3, 4))
        frozen = s.copy()
        frozen.flags.writeable = False
        cases = [
            ("shapes differ", ValueError, r"shape \(3, 4\) but alpha has shape \(4, 3\)", (s, a.T), {}),
            ("alpha does not broadcast", ValueError, r"alpha has shape \(4, 1\), which does not broadcast",
             (s, numpy.zeros((4, 1), numpy.float32)), {}),
            ("alpha would broadcast the series", ValueError, r"alpha has shape \(2, 3, 4\), which does not",
             (s, numpy.zeros((2, 3, 4), numpy.float32)), {}),
            ("a buffer that does not broadcast", ValueError,
             r"alpha has shape \(4, 1\), which does not broadcast", (s, memoryview(a.T[:, :1].copy())), {}),
            ("a 1-D buffer of another length", ValueError, r"alpha has shape \(3,\), which does not broadcast",
             (s, array.array("f", a[:, 0])), {}),
            ("a buffer of more dimensions", ValueError, r"alpha has shape \(2, 3, 4\), which does not",
             (s, memoryview(numpy.zeros((2, 3, 4), numpy.float32))), {}),
            ("1-D: a buffer of another length", ValueError, "series has 4 elements but alpha has 3$",
             (s[0], array.array("f", a[:, 0])), {}),
            ("axis out of range", ValueError, "axis 2 is out of range", (s, a), {"axis": 2}),
            ("axis not a number", TypeError, "axis must be a whole number", (s, a), {"axis": "0"}),
            ("out of another shape", ValueError, r"out has shape \(12,\)", (s, a), {"out": numpy.zeros(12, numpy.float32)}),
            ("out over itself", ValueError, r"out has elements that overlap each other \(strides \(0, 4\)",
             (s, a), {"out": numpy.lib.stride_tricks.as_strided(numpy.zeros(4, numpy.float32), (3, 4), (0, 4))}),
            ("True as axis", TypeError, "axis must be a whole number, not bool", (s, a), {"axis": True}),
            ("read-only out", ValueError, "out is read-only", (s, a), {"out": frozen}),
            ("float64 block", TypeError, r"astype\(numpy.float32\)", (s.astype(numpy.float64), a), {}),
            ("masked block", TypeError, "cannot honour a mask", (numpy.ma.masked_array(s), a), {}),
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


@unittest.skipIf(pandas is None, "pandas is not installed")
class Pandas(unittest.TestCase):
    def frame(self, seed=7):
        s, a = block((3, 25), seed=seed)
        index = pandas.date_range("2026-01-01", periods=25, freq="min", name="time")
        columns = pandas.Index(["ABC", "DEF", "GHI"], name="instrument")
        return (pandas.DataFrame(s.T, index=index, columns=columns),
                pandas.DataFrame(a.T, index=index, columns=columns))

    def test_series(self):
        series, alpha = self.frame()
        s, a = series["DEF"], alpha["DEF"]
        want = trelvane.smooth(s.to_numpy(), a.to_numpy())
        for factors in (a, a.to_numpy()):
            got = trelvane.smooth(s, factors)
            self.assertIsInstance(got, pandas.Series)
            self.assertEqual(got.name, "DEF")
            self.assertTrue(got.index.equals(s.index))
            self.assertEqual(got.dtype, numpy.float32)
            numpy.testing.assert_array_equal(bits(got.to_numpy()), bits(want))

    def test_dataframe(self):
        series, alpha = self.frame()
        for workers in (1, 2, None):
            got = trelvane.smooth(series, alpha, workers=workers)
            self.assertIsInstance(got, pandas.DataFrame)
            self.assertTrue(got.index.equals(series.index))
            self.assertTrue(got.columns.equals(series.columns))
            self.assertEqual(list(got.dtypes), [numpy.float32] * 3)
            for column in series.columns:
                want = trelvane.smooth(series[column].to_numpy(), alpha[column].to_numpy())
                numpy.testing.assert_array_equal(bits(got[column].to_numpy()), bits(want), column)

    def per_column(self, series, alpha_of):
        """The reference: a 1-D numpy call for each column, with the factors
        alpha_of(label) gives."""
        return {c: trelvane.smooth(series[c].to_numpy(), alpha_of(c)) for c in series.columns}

    def assertFrameBits(self, got, series, want, what):
        self.assertIsInstance(got, pandas.DataFrame, what)
        self.assertTrue(got.index.equals(series.index), what)
        self.assertTrue(got.columns.equals(series.columns), what)
        self.assertEqual(list(got.dtypes), [numpy.float32] * series.shape[1], what)
        for k, column in enumerate(series.columns):
            numpy.testing.assert_array_equal(bits(got.iloc[:, k].to_numpy()), bits(want[column]), f"{what}: {column}")

    def test_dataframe_with_a_series_alpha(self):
        # One factor per row, shared by every column: a float32 Series on
        # the frame's index, such as factors() of it.
        series, alpha = self.frame()
        halflife = trelvane.factors(series.index, "3min")
        self.assertIsInstance(halflife, pandas.Series)
        cases = [
            ("a column of alpha", alpha["DEF"]),
            ("factors() of the index", halflife),
            ("nullable Float32, none missing", alpha["GHI"].astype("Float32")),
        ]
        for what, factors in cases:
            want = self.per_column(series, lambda c: factors.to_numpy(numpy.float32))
            for workers in (1, 2, None):
                self.assertFrameBits(trelvane.smooth(series, factors, workers=workers), series, want,
                                     f"{what}, workers {workers}")
        # The rules hand the engine the Series' own values, seen (rows, 1)
        # and read with stride 0 for every column: no copy per column.
        factors = alpha["DEF"]
        with unittest.mock.patch.object(_rules, "run", wraps=_rules.run) as run:
            trelvane.smooth(series, factors)
        read = run.call_args.args[1]
        self.assertEqual(read.shape, series.shape)
        self.assertEqual(read.strides[1], 0)
        self.assertTrue(numpy.shares_memory(read, factors.to_numpy()))

    def test_dataframe_alpha_aligned_by_label(self):
        # alpha's columns in any order are matched to series' by label.
        series, alpha = self.frame()
        want = self.per_column(series, lambda c: alpha[c].to_numpy())
        for order in (["GHI", "ABC", "DEF"], ["GHI", "DEF", "ABC"], ["ABC", "GHI", "DEF"]):
            shuffled = alpha[order]
            for workers in (1, None):
                self.assertFrameBits(trelvane.smooth(series, shuffled, workers=workers), series, want,
                                     f"alpha in order {order}, workers {workers}")
            self.assertEqual(list(shuffled.columns), order)  # alpha itself is not reordered
        # Labels that appear twice: taken as they stand when the order is
        # the same, by position.
        twice = pandas.Index(["ABC", "ABC", "GHI"])
        s, a = series.set_axis(twice, axis=1), alpha.set_axis(twice, axis=1)
        want = {k: trelvane.smooth(series.iloc[:, k].to_numpy(), alpha.iloc[:, k].to_numpy()) for k in range(3)}
        got = trelvane.smooth(s, a)
        for k in range(3):
            numpy.testing.assert_array_equal(bits(got.iloc[:, k].to_numpy()), bits(want[k]), f"duplicates, column {k}")
        # A column of another dtype is named by its label, wherever it is.
        with self.assertRaisesRegex(TypeError, r"alpha\['DEF'\] has dtype float64"):
            trelvane.smooth(series, alpha.astype({"DEF": "float64"})[["DEF", "GHI", "ABC"]])

    def test_empty_frames(self):
        # No rows or no columns: an empty float32 frame with the same labels,
        # whatever the kind of alpha.
        for rows, columns in ((0, 3), (5, 0), (0, 0)):
            series = pandas.DataFrame(numpy.zeros((rows, columns), numpy.float32))
            factors = [("one number", 0.5), ("a Series", pandas.Series(numpy.full(rows, 0.5, numpy.float32))),
                       ("a DataFrame", series + numpy.float32(0.5))]
            for what, alpha in factors:
                with self.subTest(f"{rows} x {columns}, {what}"):
                    got = trelvane.smooth(series, alpha)
                    self.assertEqual(got.shape, (rows, columns))
                    self.assertTrue(got.columns.equals(series.columns))
                    self.assertEqual(list(got.dtypes), [numpy.float32] * columns)

    def test_nullable_float32(self):
        series, alpha = self.frame()
        s = series["ABC"].astype("Float32")
        want = trelvane.smooth(series["ABC"].to_numpy(), alpha["ABC"].to_numpy())
        numpy.testing.assert_array_equal(bits(trelvane.smooth(s, alpha["ABC"]).to_numpy()), bits(want))
        s[3] = pandas.NA
        with self.assertRaisesRegex(TypeError, r"nullable Float32 .* 1 missing value.*"
                                               r"series\.fillna\(0\)\.astype\('float32'\)"):
            trelvane.smooth(s, alpha["ABC"])
        nullable = series.astype({"DEF": "Float32"})
        for rows, count in (([0], "1 missing value,"), ([0, 4], "2 missing values,")):
            nullable.iloc[rows, 1] = pandas.NA
            with self.subTest(count), self.assertRaisesRegex(
                    TypeError, r"series\['DEF'\] is a nullable Float32 column with " + count) as caught:
                trelvane.smooth(nullable, alpha)
            # Dropping rows of one column would misalign it with the others.
            self.assertNotIn("dropna", str(caught.exception))

    def test_pandas_alpha_for_an_array(self):
        # A float32 Series or DataFrame as the factors of a numpy series, by position.
        series, alpha = self.frame()
        want = trelvane.smooth(series["ABC"].to_numpy(), alpha["ABC"].to_numpy())
        self.assertEqual(bits(trelvane.smooth(series["ABC"].to_numpy(), alpha["ABC"])).tolist(), bits(want).tolist())
        block_want = trelvane.smooth(series.to_numpy(), alpha.to_numpy(), axis=0)
        numpy.testing.assert_array_equal(bits(trelvane.smooth(series.to_numpy(), alpha, axis=0)), bits(block_want))
        with self.assertRaisesRegex(TypeError, r"alpha has dtype float64.*alpha\.astype\('float32'\)"):
            trelvane.smooth(series["ABC"].to_numpy(), alpha["ABC"].astype("float64"))

    def test_refusals(self):
        series, alpha = self.frame()
        cases = [
            ("float64 Series", TypeError, r"series has dtype float64.*series\.astype\('float32'\)",
             (series["ABC"].astype("float64"), alpha["ABC"]), {}),
            ("float64 column", TypeError, r"series\['GHI'\] has dtype float64",
             (series.astype({"GHI": "float64"}), alpha), {}),
            ("alpha of another index", ValueError, "another index",
             (series["ABC"], alpha["ABC"].reset_index(drop=True)), {}),
            ("alpha with other columns", ValueError, "other labels",
             (series, alpha.set_axis(["x", "y", "z"], axis=1)), {}),
            ("alpha with other columns, named", ValueError,
             r"missing from alpha: \['ABC', 'DEF', 'GHI'\]; not in series: \['x', 'y', 'z'\]",
             (series, alpha.set_axis(["x", "y", "z"], axis=1)), {}),
            ("alpha with one other column, shuffled", ValueError,
             r"other labels.*missing from alpha: \['DEF'\]; not in series: \['x'\]\)$",
             (series, alpha.set_axis(["ABC", "x", "GHI"], axis=1)[["GHI", "x", "ABC"]]), {}),
            ("alpha with a column twice", ValueError, r"missing from alpha: \['GHI'\]\)$",
             (series, alpha.set_axis(["ABC", "DEF", "ABC"], axis=1)), {}),
            ("duplicate labels in another order", ValueError,
             r"\['ABC'\] appear more than once, so they cannot be aligned by label",
             (series.set_axis(["ABC", "ABC", "GHI"], axis=1), alpha.set_axis(["ABC", "GHI", "ABC"], axis=1)), {}),
            ("duplicate labels, as many columns, other counts", ValueError,
             r"other labels than series: .*\('ABC' 2 in series, 1 in alpha; 'GHI' 1 in series, 2 in alpha\)$",
             (series.set_axis(["ABC", "ABC", "GHI"], axis=1), alpha.set_axis(["ABC", "GHI", "GHI"], axis=1)), {}),
            ("a DataFrame alpha for a Series", TypeError, "^a Series' alpha is one number, a Series on its index, "
             "or a 1-D float32 array or buffer of its length, not a DataFrame$", (series["ABC"], alpha), {}),
            ("a one-column DataFrame alpha for a Series", TypeError,
             r"not a DataFrame; its one column is alpha\.iloc\[:, 0\]$", (series["ABC"], alpha[["ABC"]]), {}),
            ("alpha's index in another order", ValueError,
             r"other labels than series: its index is not series' index: the same labels in another "
             r"order.*alpha\.reindex\(series\.index\)", (series, alpha.iloc[::-1]), {}),
            ("alpha of another shape", ValueError, "shape", (series, alpha.iloc[:-1]), {}),
            ("alpha not a DataFrame", TypeError, "alpha must be a DataFrame", (series, alpha.to_numpy()), {}),
            ("a Series alpha of another index", ValueError, "alpha has another index than series$",
             (series, alpha["ABC"].reset_index(drop=True)), {}),
            ("a Series alpha, its index reversed", ValueError,
             r"another index than series: the same labels in another order.*reindex",
             (series, alpha["ABC"].iloc[::-1]), {}),
            ("a Series alpha for a Series, its index reversed", ValueError,
             r"another index than series: the same labels in another order.*reindex",
             (series["ABC"], alpha["ABC"].iloc[::-1]), {}),
            ("a Series alpha on the columns", ValueError, "indexed by series' columns.*one factor per row",
             (series, pandas.Series(numpy.float32([0.1, 0.2, 0.3]), index=series.columns)), {}),
            ("a float64 Series alpha", TypeError, r"alpha has dtype float64.*alpha\.astype\('float32'\)",
             (series, alpha["ABC"].astype("float64")), {}),
            ("a Series alpha with a missing value", TypeError, "alpha is a nullable Float32 column with 1 missing",
             (series, alpha["ABC"].astype("Float32").where(lambda x: x.index != x.index[2])), {}),
            ("out", TypeError, "out cannot be used", (series["ABC"], alpha["ABC"]),
             {"out": numpy.zeros(25, numpy.float32)}),
            ("axis", ValueError, "axis does not apply", (series, alpha), {"axis": 0}),
        ]
        for what, error, message, args, kwargs in cases:
            with self.subTest(what), self.assertRaisesRegex(error, message):
                trelvane.smooth(*args, **kwargs)


class Optional(unittest.TestCase):
    def run_python(self, code):
        package = os.path.dirname(os.path.dirname(os.path.abspath(trelvane.__file__)))
        return subprocess.run([sys.executable, "-c", code], cwd=package, capture_output=True, text=True,
                              env=dict(os.environ, PYTHONPATH=package))

    def test_pandas_not_imported(self):
        run = self.run_python("import sys, array, trelvane; "
                              "trelvane.smooth(array.array('f', [1]), array.array('f', [0])); "
                              "print('pandas' in sys.modules)")
        self.assertEqual(run.stdout.strip(), "False", run.stderr)

    def test_broadcasting_needs_numpy(self):
        # Without numpy a buffer alpha must have series' length; one that
        # would broadcast says why it is refused, and the way out.
        run = self.run_python("import sys; sys.modules['numpy'] = sys.modules['pandas'] = None; "
                              "import array, trelvane\n"
                              "try: trelvane.smooth(array.array('f', [1, 2, 3]), array.array('f', [0.5]))\n"
                              "except ValueError as e: print(e)\n"
                              "print(list(trelvane.smooth(array.array('f', [1, 2, 3]), 0.5)))")
        self.assertEqual(run.stdout.splitlines(), [
            "series has 3 elements but alpha has 1: broadcasting alpha needs numpy "
            "(one factor for every element can be given as a number)", "[1.0, 1.5, 2.25]"], run.stderr)

    def test_without_numpy_and_pandas(self):
        run = self.run_python("import sys; sys.modules['numpy'] = sys.modules['pandas'] = None; "
                              "import array, trelvane; "
                              "print(list(trelvane.smooth(array.array('f', [10, 11]), array.array('f', [0, 0.5]), "
                              "workers=2)))")
        self.assertEqual(run.stdout.strip(), "[10.0, 10.5]", run.stderr)


if __name__ == "__main__":
    unittest.main()
