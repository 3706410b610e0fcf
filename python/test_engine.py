"""Tests of the engines (test_trelvane.py says how they run): every kernel
against the conformance vectors in their rounding modes, every call under
the caller's floating-point environment whatever the threads, and the
soundness of threaded calls (Ctrl-C, a failing worker, interpreter
shutdown)."""

import contextlib
import ctypes
import ctypes.util
import itertools
import os
import platform
import struct
import subprocess
import sys
import textwrap
import unittest
import unittest.mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_trelvane import FACTOR_SERIES, bits_of, fixed_factor_cases, floats, numpy, same, trelvane, VECTORS  # noqa: E402
from test_shapes import one_by_one  # noqa: E402
from trelvane import _loading, _rules  # noqa: E402

NATIVE = trelvane.engine == "native"


def all_vectors():
    """(name, mode, series, alpha, expected) as bit patterns, every mode."""
    with open(VECTORS) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    for k in range(0, len(lines), 4):
        head, s, a, o = lines[k:k + 4]
        yield head[1], head[2], [int(x, 16) for x in s[1:]], [int(x, 16) for x in a[1:]], \
            [int(x, 16) for x in o[1:]]


class Environment:
    """The calling thread's floating-point environment, set through the C
    library: a rounding mode and, on x86-64, FTZ and DAZ (in MXCSR, which
    glibc's fesetenv sets from the fenv_t it is given)."""

    X86 = platform.machine() in ("x86_64", "AMD64")
    MODES = ({"nearest": 0, "downward": 0x400, "upward": 0x800, "towardzero": 0xC00} if X86 else
             {"nearest": 0, "upward": 0x400000, "downward": 0x800000, "towardzero": 0xC00000})
    libm = ctypes.CDLL(ctypes.util.find_library("m"))

    FTZ, DAZ = 0x8000, 0x40  # MXCSR's flush to zero (results) and denormals are zero (inputs)

    @classmethod
    @contextlib.contextmanager
    def of(cls, mode, flush=False):
        """flush: False, True (FTZ and DAZ) or the MXCSR bits to set."""
        saved = ctypes.create_string_buffer(1024)
        cls.libm.fegetenv(saved)
        try:
            if cls.libm.fesetround(cls.MODES[mode]) != 0:
                raise AssertionError(f"cannot set {mode}")
            if flush:
                env = ctypes.create_string_buffer(1024)
                cls.libm.fegetenv(env)
                mxcsr = struct.unpack_from("<I", env, 28)[0]  # glibc's x86-64 fenv_t
                struct.pack_into("<I", env, 28, mxcsr | (cls.FTZ | cls.DAZ if flush is True else flush))
                cls.libm.fesetenv(env)
            yield
        finally:
            cls.libm.fesetenv(saved)


def kernels():
    """The kernel sets to test: each of the native engine's, or the one
    ctypes engine (None)."""
    if not NATIVE:
        return [None]
    names = ["baseline"]
    try:
        previous = trelvane._native._kernels("avx2")
        names.append("avx2")
        trelvane._native._kernels(previous)
    except ValueError:  # no AVX2 here
        pass
    return names


@contextlib.contextmanager
def using(name):
    if name is None:
        yield
        return
    previous = trelvane._native._kernels(name)
    try:
        yield
    finally:
        trelvane._native._kernels(previous)


@unittest.skipIf(numpy is None, "numpy is not installed")
class Kernels(unittest.TestCase):
    def layouts(self, series, alpha):
        """(what, result bits as rows of the vector) for every kernel's layout."""
        n = len(series)
        s = numpy.array(series, numpy.uint32).view(numpy.float32)
        a = numpy.array(alpha, numpy.uint32).view(numpy.float32)
        yield "1-D", [trelvane.smooth(s, a)]
        wide = numpy.zeros(3 * n, numpy.float32)
        wide[::3] = s
        yield "1-D strided", [trelvane.smooth(wide[::3], a)]
        # 6 rows: 4 stepped together, 2 one by one.
        yield "rows", list(trelvane.smooth(numpy.tile(s, (6, 1)), numpy.tile(a, (6, 1))))
        yield "rows, strided", list(trelvane.smooth(numpy.tile(wide[::3], (6, 1)), numpy.tile(a, (6, 1))))
        # 20 series side by side: a group of 16 on SIMD, 4 left over.
        columns = numpy.repeat(s[:, None], 20, axis=1)
        got = trelvane.smooth(columns, numpy.repeat(a[:, None], 20, axis=1), axis=0)
        yield "time-major", list(got.T)
        got = trelvane.smooth(columns, numpy.broadcast_to(a[:, None], (n, 20)), axis=0)
        yield "time-major, one factor for every series", list(got.T)
        yield "time-major in place", list(trelvane.smooth(columns, numpy.repeat(a[:, None], 20, axis=1),
                                                          out=columns, axis=0).T)

    def test_element_0_widened_in_every_kernel(self):
        # A real widening at element 0: a signalling NaN comes out quiet,
        # and under DAZ a subnormal start comes out as a zero of its sign.
        cases = [("signalling NaN", 0x7FA00000, False, lambda u: (u & 0x7FC00000) == 0x7FC00000)]
        if Environment.X86:
            cases.append(("subnormal under DAZ", 0x80000001, True, lambda u: u == 0x80000000))
        for name in kernels():
            with using(name):
                for what, start, daz, right in cases:
                    with Environment.of("nearest", flush=daz):
                        results = list(self.layouts([start, 0x3F800000], [0, 0x3F000000]))
                    for layout, rows in results:
                        for row in rows:
                            self.assertTrue(right(int(row.view(numpy.uint32)[0])),
                                            f"{what}: {layout}, kernels {name}: {row.view(numpy.uint32)[0]:#x}")

    def test_rows_stepped_together_as_one_by_one(self):
        # Rows of their own values, stepped together (with and without the
        # skew of rows 4 KiB apart), against 1-D calls on each.
        rng = numpy.random.default_rng(3)
        for name in kernels():
            with using(name):
                for rows, length in ((9, 100), (6, 1024), (5, 4096), (7, 33)):
                    series, alpha = special_block(rng, (rows, length))
                    for what, s, a in (("contiguous", series, alpha),
                                       ("strided", numpy.repeat(series, 2, axis=1)[:, ::2], alpha)):
                        got, want = trelvane.smooth(s, a, workers=1), one_by_one(s, a, -1)
                        self.assertTrue(all(same(bits_of(x), bits_of(y)) for x, y in
                                            zip(got.reshape(-1, 1), want.reshape(-1, 1))),
                                        f"{rows} x {length}, {what}, kernels {name}")

    def test_conformance_vectors_in_every_kernel(self):
        for name in kernels():
            with using(name):
                for case, mode, s, a, want in all_vectors():
                    with Environment.of(mode):
                        results = list(self.layouts(s, a))
                    for what, rows in results:
                        for row in rows:
                            self.assertTrue(same(row.view(numpy.uint32).tolist(), want),
                                            f"{case} ({mode}), {what}, kernels {name}")


def special_block(rng, shape):
    """Values and factors with subnormals, zeros of both signs, infinities
    and NaN (quiet and signalling) among ordinary ones."""
    special = numpy.array([0x00000001, 0x007FFFFF, 0x80400000, 0x00000000, 0x80000000, 0x7F800000,
                           0xFF800000, 0x7FC00000, 0x7FA00000, 0x3F800000, 0x00800000, 0x7F7FFFFF],
                          numpy.uint32).view(numpy.float32)
    series = rng.standard_normal(shape).astype(numpy.float32) * numpy.float32(1e-38)
    alpha = rng.uniform(0, 1, shape).astype(numpy.float32)
    for data in (series, alpha):
        flat = data.reshape(-1)
        picks = rng.random(flat.size) < 0.05
        flat[picks] = rng.choice(special, int(picks.sum()))
    return series, alpha


@unittest.skipIf(numpy is None, "numpy is not installed")
class CallersEnvironment(unittest.TestCase):
    """workers 1, 4 and the default give the bits of one 1-D call per slice,
    under every rounding mode, with FTZ/DAZ and without."""

    ENVIRONMENTS = [(mode, flush) for mode in Environment.MODES for flush in (False, True)
                    if Environment.X86 or not flush]

    def check(self, series, alpha, axis, what):
        for mode, flush in self.ENVIRONMENTS:
            with Environment.of(mode, flush):
                want = one_by_one(series, alpha, axis)
                got = {w: trelvane.smooth(series, alpha, axis=axis, workers=w) for w in (1, 4, None)}
            for workers, result in got.items():
                self.assertTrue(numpy.array_equal(result.view(numpy.uint32), want.view(numpy.uint32)) or
                                all(same(bits_of(x), bits_of(y)) for x, y in
                                    zip(numpy.ascontiguousarray(result).reshape(-1, 1),
                                        numpy.ascontiguousarray(want).reshape(-1, 1))),
                                f"{what}, {mode}, FTZ/DAZ {flush}, workers {workers}")

    def test_blocks_large_enough_for_threads(self):
        # Enough work that the default runs on several threads.
        rng = numpy.random.default_rng(11)
        series, alpha = special_block(rng, (48, 1 << 13))
        self.check(series, alpha, -1, "rows")
        self.check(numpy.ascontiguousarray(series.T), numpy.ascontiguousarray(alpha.T), 0, "time-major")
        # alpha broadcast (stride 0): one factor per series, one per time step.
        self.check(series, numpy.broadcast_to(alpha[:, :1], series.shape), -1, "rows, a factor per series")
        self.check(series, numpy.broadcast_to(alpha[0], series.shape), -1, "rows, a factor per time step")

    def test_random_shapes_and_strides(self):
        try:
            from hypothesis import given, settings, strategies as st
        except ImportError:
            self.fail("hypothesis is missing: run scripts/deps.sh test")

        @settings(max_examples=40, deadline=None, derandomize=True)
        @given(st.lists(st.integers(1, 40), min_size=1, max_size=3), st.integers(0, 2), st.integers(1, 3),
               st.integers(0, 2**32 - 1))
        def one(shape, axis, step, seed):
            rng = numpy.random.default_rng(seed)
            full = shape[:]
            full[-1] *= step
            series, alpha = special_block(rng, tuple(full))
            series, alpha = series[..., ::step], alpha[..., ::step]
            self.check(series, alpha, axis % len(shape), f"shape {series.shape}, strides {series.strides}")

        one()


class FixedFactorRounding(unittest.TestCase):
    """One factor is rounded to float32 to nearest under every rounding mode
    of the caller (which the arithmetic then runs under, as for any call),
    with FTZ/DAZ and without: the native call's own rounding, the rules' and
    an explicit array of the factor give the same bits, in every kernel."""

    # FTZ alone too: it flushes a subnormal result of a conversion to
    # float32 (a subnormal factor made by one would be 0), where DAZ would
    # also flush the factor as the arithmetic reads it.
    ENVIRONMENTS = CallersEnvironment.ENVIRONMENTS + [
        (mode, Environment.FTZ) for mode in Environment.MODES if Environment.X86]

    def kinds(self):
        """(what, series, call): call(series, alpha) smooths it."""
        import array
        values = FACTOR_SERIES
        smooth = lambda series, alpha: trelvane.smooth(series, alpha)
        yield "array('f')", array.array("f", values), smooth
        if numpy is None:
            return
        yield "numpy", numpy.array(values, numpy.float32), smooth
        yield "numpy 2-D", numpy.array([values, values[::-1]], numpy.float32), smooth
        if NATIVE:
            def chunks(series, alpha):  # a Smoother, in two chunks
                s, cut = trelvane.Smoother(), len(values) // 2
                if numpy.shape(alpha) == series.shape:  # (not a 0-d array as one factor)
                    return numpy.concatenate([s(series[:cut], alpha[:cut]), s(series[cut:], alpha[cut:])])
                return numpy.concatenate([s(series[:cut], alpha), s(series[cut:], alpha)])
            yield "Smoother", numpy.array(values, numpy.float32), chunks

    def test_every_mode(self):
        import array
        for what, factor, value in fixed_factor_cases():  # value: rounded to nearest, here
            for (mode, flush), name, (kind, series, call) in itertools.product(
                    self.ENVIRONMENTS, kernels(), self.kinds()):
                # The explicit factors, made before the environment is set.
                factors = array.array("f", [value] * len(FACTOR_SERIES))
                if kind != "array('f')":
                    factors = numpy.broadcast_to(numpy.array(factors), series.shape)
                flushed = {False: "", True: ", FTZ+DAZ", Environment.FTZ: ", FTZ"}[flush]
                with self.subTest(f"{what}, {mode}{flushed}, kernels {name}, {kind}"), using(name), \
                        Environment.of(mode, flush):
                    want = bits_of(call(series, factors))
                    self.assertEqual(bits_of(call(series, factor)), want)
                    if kind != "Smoother":
                        self.assertEqual(bits_of(_rules.smooth(series, factor)), want)

    @unittest.skipUnless(NATIVE, "the native engine's")
    def test_taken_natively(self):
        # A float, an int exact as a double (at most 2**53 in magnitude) and
        # a numpy.float32 as alpha of a 1-D call never reach the rules;
        # anything else does (a larger int, rounded there from its exact value).
        import array
        series = array.array("f", [1, 2, 3])
        taken = [0.1, -0.0, float("nan"), 7, 2**53, -(2**53)]
        handed = [True, 2**53 + 1, -(2**53) - 1, 2**200, 2**2000, 1j, "0.1", None,
                  type("F", (float,), {})(0.1)]
        if numpy is not None:
            taken += [numpy.float32(0.1)]
            handed += [numpy.float64(0.1), numpy.array(0.1, numpy.float32)]
        calls = []

        def rules(*args, **kwargs):
            calls.append(args[1])
            return _rules.smooth(*args, **kwargs)

        trelvane._native._set_rules(rules, "")
        try:
            for factor in taken + handed:
                with contextlib.suppress(TypeError, OverflowError):
                    trelvane.smooth(series, factor)
        finally:
            trelvane._native._set_rules(_rules.smooth, "")
        self.assertEqual([repr(c) for c in calls], [repr(h) for h in handed])


SCRIPT_HEAD = textwrap.dedent("""\
    import os, signal, sys, threading, time
    sys.path.insert(0, {package!r})
    import numpy, trelvane
    assert trelvane.engine == {engine!r}, trelvane.engine
""")


@unittest.skipIf(numpy is None, "numpy is not installed")
class Soundness(unittest.TestCase):
    def python(self, code):
        package = os.path.dirname(os.path.dirname(os.path.abspath(trelvane.__file__)))
        script = SCRIPT_HEAD.format(package=package, engine=trelvane.engine) + textwrap.dedent(code)
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout.split()

    def test_ctrl_c_leaves_out_alone(self):
        # A long threaded call is interrupted: it raises KeyboardInterrupt,
        # out does not change afterwards, and the module still works.
        got = self.python("""
            # Contiguous, so that the threads start at once; the last column
            # is the last thing each slice writes.
            S = numpy.ones((8, 20_000_000), numpy.float32)
            out = numpy.zeros(S.shape, numpy.float32)
            threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
            try:
                trelvane.smooth(S, S, out=out, workers=8)
                print("finished")
            except KeyboardInterrupt:
                print("interrupted")
            before = out[:, -1].copy()
            time.sleep(0.5)
            print("changed", int((out[:, -1] != before).sum()))
            small = numpy.ones((4, 100_000), numpy.float32)
            print("works", bool((trelvane.smooth(small, small, workers=4) == 1).all()))
        """)
        self.assertEqual(got, ["interrupted", "changed", "0", "works", "True"])

    def test_a_failing_worker(self):
        # One block fails: the call raises it, and out does not change later.
        series = alpha = numpy.ones((16, 1 << 21), numpy.float32)
        out = numpy.zeros(series.shape, numpy.float32)
        if NATIVE:
            trelvane._native._fail_at_block(0)
            broken = contextlib.ExitStack()
            broken.callback(trelvane._native._fail_at_block, -1)
            error = RuntimeError
        else:
            real = _loading.library().Trelvane
            calls = []

            def failing(*args):
                calls.append(1)
                if len(calls) == 1:
                    raise ZeroDivisionError("a worker's fault")
                return real(*args)

            broken = unittest.mock.patch.object(_loading, "library",
                                                return_value=unittest.mock.Mock(Trelvane=failing))
            error = ZeroDivisionError
        with broken, self.assertRaises(error):
            trelvane.smooth(series, alpha, out=out, workers=4)
        before = out[:, -1].copy()  # the last element each slice writes
        import time
        time.sleep(0.2)
        self.assertTrue(numpy.array_equal(out[:, -1], before))
        self.assertTrue((trelvane.smooth(series, alpha, workers=4) == 1).all())

    def test_calls_at_shutdown(self):
        # From an atexit function, and from a thread still running when the
        # main thread has returned: threaded calls, in sequence if need be.
        got = self.python("""
            import atexit
            block = numpy.ones((64, 1 << 14), numpy.float32)
            want = trelvane.smooth(block, block, workers=1)
            atexit.register(lambda: print("atexit", numpy.array_equal(trelvane.smooth(block, block), want)))
            def late():
                time.sleep(0.3)
                print("late", numpy.array_equal(trelvane.smooth(block, block, workers=4), want))
            threading.Thread(target=late).start()
        """)
        self.assertEqual(sorted(got), ["True", "True", "atexit", "late"])


class Smoother(unittest.TestCase):
    """Chunks at random boundaries give the bits of one call on the whole
    series, before and after pickling."""

    def chunks(self, length, rng):
        cuts = sorted(rng.integers(0, length + 1, 6).tolist())
        return list(zip([0] + cuts, cuts + [length]))  # empty chunks among them

    @unittest.skipUnless(NATIVE, "the native engine's")
    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_chunks_as_one_call(self):
        import pickle
        rng = numpy.random.default_rng(5)
        cases = [("1-D", (500,), -1), ("rows", (3, 400), -1), ("time-major, 20 series", (300, 20), 0),
                 ("3-D along the middle", (2, 100, 18), 1)]
        for what, shape, axis in cases:
            series, alpha = special_block(rng, shape)
            want = trelvane.smooth(series, alpha, axis=axis)
            for attempt in range(4):
                smoother = trelvane.Smoother(axis=axis)
                parts = []
                for k, (first, last) in enumerate(self.chunks(shape[axis], rng)):
                    if k == 2:
                        smoother = pickle.loads(pickle.dumps(smoother))
                    index = [slice(None)] * len(shape)
                    index[axis] = slice(first, last)
                    parts.append(smoother(series[tuple(index)], alpha[tuple(index)]))
                got = numpy.concatenate(parts, axis=axis)
                with self.subTest(what, attempt=attempt):
                    self.assertTrue(all(same(bits_of(x), bits_of(y)) for x, y in
                                        zip(got.reshape(-1, 1), want.reshape(-1, 1))))
                    last = numpy.moveaxis(want, axis, -1)[..., -1]
                    value = numpy.asarray(smoother.value)
                    self.assertEqual(value.dtype, numpy.float64)
                    self.assertTrue(all(same(bits_of(x), bits_of(y)) for x, y in
                                        zip(value.astype(numpy.float32).reshape(-1, 1), last.reshape(-1, 1))))

    @unittest.skipUnless(NATIVE, "the native engine's")
    def test_buffers_and_refusals(self):
        import array
        smoother = trelvane.Smoother()
        self.assertIsNone(smoother.value)
        first = smoother(array.array("f", [10, 11]), array.array("f", [0, 0.5]))
        later = smoother(array.array("f", [12]), array.array("f", [0.25]))
        self.assertEqual(list(first) + list(later), [10, 10.5, 10.875])
        self.assertEqual(smoother.value, 10.875)
        if numpy is not None:
            two = trelvane.Smoother()
            two(numpy.ones((2, 3), numpy.float32), numpy.ones((2, 3), numpy.float32))
            with self.assertRaisesRegex(ValueError, r"shape \(3,\) across axis, the first one \(2,\)"):
                two(numpy.ones((3, 3), numpy.float32), numpy.ones((3, 3), numpy.float32))

    @unittest.skipIf(NATIVE, "the ctypes engine's")
    def test_ctypes_engine_says_why_not(self):
        with self.assertRaisesRegex(RuntimeError, "native engine.*returns no running value"):
            trelvane.Smoother()


class Selection(unittest.TestCase):
    def test_engine_as_asked(self):
        # ctest runs each engine by name: a native engine that did not load
        # must fail, not fall back quietly.
        self.assertEqual(trelvane.engine, os.environ.get("TRELVANE_ENGINE", trelvane.engine))
        self.assertEqual(trelvane.engine, "ctypes" if os.environ.get("TRELVANE_LIBRARY") else "native")


if __name__ == "__main__":
    unittest.main()
