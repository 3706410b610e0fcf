"""The engines: every kernel against the conformance vectors in their
rounding modes, every call under the caller's floating-point environment
whatever the threads, the threads themselves (how many, from several
callers, after fork), and the soundness of threaded calls (Ctrl-C, a
failing worker, interpreter shutdown)."""

import contextlib
import ctypes
import ctypes.util
import itertools
import os
import platform
import signal
import struct
import subprocess
import sys
import textwrap
import threading
import unittest
import unittest.mock
from concurrent.futures import ThreadPoolExecutor

from support import (
    FACTOR_SERIES,
    NATIVE,
    SANITIZER_FORK,
    SameBits,
    all_vectors,
    bits,
    bits_of,
    block,
    cores,
    exit_code,
    fixed_factor_cases,
    native,
    numpy,
    one_by_one,
    same,
    special_block,
    trelvane,
)
from trelvane import _front, _loading


class Environment:
    """The calling thread's floating-point environment, set through the C
    library: a rounding mode and, on x86-64, FTZ and DAZ (in MXCSR, which
    glibc's fesetenv sets from the fenv_t it is given)."""

    X86 = platform.machine() in ("x86_64", "AMD64")
    MODES = (
        {"nearest": 0, "downward": 0x400, "upward": 0x800, "towardzero": 0xC00}
        if X86
        else {"nearest": 0, "upward": 0x400000, "downward": 0x800000, "towardzero": 0xC00000}
    )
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
    for name in ("avx2", "avx512"):
        try:
            previous = native._kernels(None)
            native._kernels(name)
            names.append(name)
            native._kernels(previous)
        except ValueError:  # not on this CPU
            pass
    return names


@contextlib.contextmanager
def using(name):
    if name is None:
        yield
        return
    previous = native._kernels(None)
    native._kernels(name)
    try:
        yield
    finally:
        native._kernels(previous)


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
        # 7 rows: 4 stepped together, then a pair, then 1.
        yield "rows", list(trelvane.smooth(numpy.tile(s, (7, 1)), numpy.tile(a, (7, 1))))
        yield "rows, strided", list(trelvane.smooth(numpy.tile(wide[::3], (7, 1)), numpy.tile(a, (7, 1))))
        # 18 rows: 16 stepped as lanes, 2 one by one.
        yield "rows as lanes", list(trelvane.smooth(numpy.tile(s, (18, 1)), numpy.tile(a, (18, 1))))
        # 20 series side by side: a group of 16 on SIMD, 4 left over.
        columns = numpy.repeat(s[:, None], 20, axis=1)
        got = trelvane.smooth(columns, numpy.repeat(a[:, None], 20, axis=1), axis=0)
        yield "time-major", list(got.T)
        got = trelvane.smooth(columns, numpy.broadcast_to(a[:, None], (n, 20)), axis=0)
        yield "time-major, one factor for every series", list(got.T)
        yield "time-major in place", list(
            trelvane.smooth(columns, numpy.repeat(a[:, None], 20, axis=1), out=columns, axis=0).T
        )
        # 70 series side by side: rows too wide to keep in registers.
        wide_rows = numpy.repeat(s[:, None], 70, axis=1)
        got = trelvane.smooth(wide_rows, numpy.repeat(a[:, None], 70, axis=1), axis=0)
        yield "time-major, 70 series", list(got.T)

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
                            self.assertTrue(
                                right(int(row.view(numpy.uint32)[0])),
                                f"{what}: {layout}, kernels {name}: {row.view(numpy.uint32)[0]:#x}",
                            )

    def test_rows_stepped_together_as_one_by_one(self):
        # Rows of their own values, stepped together (with and without the
        # skew of rows 4 KiB apart; 16 at a time as lanes, with elements
        # left over from a tile, fetched ahead, skewed 4 KiB apart), against
        # 1-D calls on each.
        rng = numpy.random.default_rng(3)
        for name in kernels():
            with using(name):
                for rows, length in (
                    (9, 100),
                    (6, 1024),
                    (5, 4096),
                    (7, 33),
                    (18, 16),
                    (35, 45),
                    (16, 1),
                    (16, 100),
                    (17, 1024),
                ):
                    series, alpha = special_block(rng, (rows, length))
                    for what, s, a in (
                        ("contiguous", series, alpha),
                        ("strided", numpy.repeat(series, 2, axis=1)[:, ::2], alpha),
                    ):
                        got, want = trelvane.smooth(s, a, workers=1), one_by_one(s, a, -1)
                        self.assertTrue(
                            all(same(bits_of(x), bits_of(y)) for x, y in zip(got.reshape(-1, 1), want.reshape(-1, 1))),
                            f"{rows} x {length}, {what}, kernels {name}",
                        )

    def test_conformance_vectors_in_every_kernel(self):
        for name in kernels():
            with using(name):
                for case, mode, s, a, want in all_vectors():
                    with Environment.of(mode):
                        results = list(self.layouts(s, a))
                    for what, rows in results:
                        for row in rows:
                            self.assertTrue(
                                same(row.view(numpy.uint32).tolist(), want), f"{case} ({mode}), {what}, kernels {name}"
                            )


@unittest.skipIf(numpy is None, "numpy is not installed")
class CallersEnvironment(unittest.TestCase):
    """workers 1, 4 and the default give the bits of one 1-D call per slice,
    under every rounding mode, with FTZ/DAZ and without."""

    ENVIRONMENTS = [
        (mode, flush) for mode in Environment.MODES for flush in (False, True) if Environment.X86 or not flush
    ]

    def check(self, series, alpha, axis, what):
        for mode, flush in self.ENVIRONMENTS:
            with Environment.of(mode, flush):
                want = one_by_one(series, alpha, axis)
                got = {w: trelvane.smooth(series, alpha, axis=axis, workers=w) for w in (1, 4, None)}
            for workers, result in got.items():
                self.assertTrue(
                    numpy.array_equal(result.view(numpy.uint32), want.view(numpy.uint32))
                    or all(
                        same(bits_of(x), bits_of(y))
                        for x, y in zip(
                            numpy.ascontiguousarray(result).reshape(-1, 1), numpy.ascontiguousarray(want).reshape(-1, 1)
                        )
                    ),
                    f"{what}, {mode}, FTZ/DAZ {flush}, workers {workers}",
                )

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
        @given(
            st.lists(st.integers(1, 40), min_size=1, max_size=3),
            st.integers(0, 2),
            st.integers(1, 3),
            st.integers(0, 2**32 - 1),
        )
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
    with FTZ/DAZ and without: the native call's own rounding, the fallback's
    and an explicit array of the factor give the same bits, in every kernel."""

    # FTZ alone too: it flushes a subnormal result of a conversion to
    # float32 (a subnormal factor made by one would be 0), where DAZ would
    # also flush the factor as the arithmetic reads it.
    ENVIRONMENTS = CallersEnvironment.ENVIRONMENTS + [
        (mode, Environment.FTZ) for mode in Environment.MODES if Environment.X86
    ]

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
                self.ENVIRONMENTS, kernels(), self.kinds()
            ):
                # The explicit factors, made before the environment is set.
                factors = array.array("f", [value] * len(FACTOR_SERIES))
                if kind != "array('f')":
                    factors = numpy.broadcast_to(numpy.array(factors), series.shape)
                flushed = {False: "", True: ", FTZ+DAZ", Environment.FTZ: ", FTZ"}[flush]
                with self.subTest(f"{what}, {mode}{flushed}, kernels {name}, {kind}"), using(name), Environment.of(
                    mode, flush
                ):
                    want = bits_of(call(series, factors))
                    self.assertEqual(bits_of(call(series, factor)), want)
                    if kind != "Smoother":
                        self.assertEqual(bits_of(_front.fallback(series, factor)), want)

    @unittest.skipUnless(NATIVE, "the native engine's")
    def test_one_rounding_of_a_float_on_each_engine(self):
        # The rules round a float factor with the engine's rounding (the
        # fast path's, float32.h); the ctypes engine's, in Python, gives
        # the same bits, whatever the caller's environment.
        from trelvane import _engines, _float32

        self.assertIs(_engines.nearest_float32_bits, native.nearest_float32_bits)
        doubles = [f for _, f, _ in fixed_factor_cases() if isinstance(f, float)]
        doubles += [
            struct.unpack("<d", struct.pack("<Q", b))[0]
            for b in (0x7FF0000020000001, 0xFFF4000000000000, 0x8000000000000000, 1)
        ]
        for (mode, flush), x in itertools.product(self.ENVIRONMENTS, doubles):
            with self.subTest(f"{x!r}, {mode}, FTZ/DAZ {flush}"), Environment.of(mode, flush):
                self.assertEqual(native.nearest_float32_bits(x), _float32.float32_bits(_float32.nearest_float32(x)))

    @unittest.skipUnless(NATIVE, "the native engine's")
    def test_taken_natively(self):
        # A float, an int exact as a double (at most 2**53 in magnitude) and
        # a numpy.float32 as alpha of a 1-D call never reach the fallback;
        # anything else does (a larger int, rounded there from its exact value).
        import array

        series = array.array("f", [1, 2, 3])
        taken = [0.1, -0.0, float("nan"), 7, 2**53, -(2**53)]
        handed = [True, 2**53 + 1, -(2**53) - 1, 2**200, 2**2000, 1j, "0.1", None, type("F", (float,), {})(0.1)]
        if numpy is not None:
            taken += [numpy.float32(0.1)]
            handed += [numpy.float64(0.1), numpy.array(0.1, numpy.float32)]
        calls = []

        def fallback(*args, **kwargs):
            calls.append(args[1])
            return _front.fallback(*args, **kwargs)

        native._set_rules(fallback, "")
        try:
            for factor in taken + handed:
                with contextlib.suppress(TypeError, OverflowError):
                    trelvane.smooth(series, factor)
        finally:
            native._set_rules(_front.fallback, "")
        self.assertEqual([repr(c) for c in calls], [repr(h) for h in handed])


SCRIPT_HEAD = textwrap.dedent(
    """\
    import os, signal, sys, threading, time
    sys.path.insert(0, {package!r})
    import numpy, trelvane
    assert trelvane.engine == {engine!r}, trelvane.engine
"""
)


@unittest.skipIf(numpy is None, "numpy is not installed")
class Soundness(unittest.TestCase):
    def python(self, code):
        package = os.path.dirname(os.path.dirname(os.path.abspath(trelvane.__file__)))
        script = SCRIPT_HEAD.format(package=package, engine=trelvane.engine) + textwrap.dedent(code)
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout.split()

    def test_no_element_over_many_slices(self):
        # A zero-length axis among huge ones: no element to step, so the
        # call returns at once (2^60 empty slices or lanes were once each
        # a unit of the plan, a call that never ended).
        for shape, axis in [((2**60, 0), -1), ((0, 2**60), 0), ((2**30, 0, 2**30), 1)]:
            with self.subTest(shape=shape, axis=axis):
                x = numpy.empty(shape, numpy.float32)
                self.assertEqual(trelvane.smooth(x, x, axis=axis, workers=4).shape, shape)

    def test_ctrl_c_leaves_out_alone(self):
        # A long threaded call is interrupted: it raises KeyboardInterrupt,
        # out does not change afterwards, and the module still works.
        got = self.python(
            """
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
        """
        )
        self.assertEqual(got, ["interrupted", "changed", "0", "works", "True"])

    @unittest.skipUnless(
        NATIVE,
        "the library's function takes no running value: on the ctypes "
        "engine a series is one call, which a signal cannot cut",
    )
    def test_ctrl_c_inside_one_long_series(self):
        # One series is one unit of work, but not one block: a SIGINT soon
        # after the start stops the call part way along it (its last element
        # is not written), with or without skipna, 1-D and time-major, and
        # nothing is written after the exception.
        got = self.python(
            """
            import itertools
            cases = [("1-D", (1 << 25,), -1), ("time-major", (1 << 21, 16), 0)]
            for (what, shape, axis), skipna in itertools.product(cases, (False, True)):
                S = numpy.ones(shape, numpy.float32)
                out = numpy.zeros(shape, numpy.float32)
                timer = threading.Timer(0.005, os.kill, (os.getpid(), signal.SIGINT))
                timer.start()
                try:
                    trelvane.smooth(S, 0.5, out=out, axis=axis, skipna=skipna)
                    timer.join()
                    time.sleep(0.2)
                    print("finished")
                except KeyboardInterrupt:
                    print("interrupted")
                timer.join()
                before = out.copy()
                time.sleep(0.2)
                print(what, "last", int(out[-1].max()), "changed", int((out != before).sum()))
        """
        )
        want = []
        for what in ("1-D", "time-major"):
            want += ["interrupted", what, "last", "0", "changed", "0"] * 2
        self.assertEqual(got, want)

    @unittest.skipUnless(trelvane.engine == "ctypes", "the ctypes engine's one thread")
    @unittest.skipUnless(hasattr(os, "fork"), "no fork here")
    @unittest.skipIf(os.environ.get("TRELVANE_SANITIZER"), SANITIZER_FORK)
    def test_fork_from_a_signal_handler_during_a_call(self):
        # A signal's handler forks at moments spread over a call asking for
        # threads: the child's call goes on to the bits of workers=1, and
        # never waits for a thread left in the parent. The parent's calls
        # are not disturbed.
        got = self.python(
            """
            series = numpy.random.default_rng(4).random((4, 1 << 16), dtype=numpy.float32)
            want = trelvane.smooth(series, 0.5, workers=1)
            forks, children, ends = [], [], []
            signal.signal(signal.SIGALRM, lambda *_: forks.append(os.fork()))
            for attempt in range(200):
                forks.clear()
                signal.setitimer(signal.ITIMER_REAL, 2e-5 * (attempt % 50 + 1))
                try:
                    status = 0 if numpy.array_equal(trelvane.smooth(series, 0.5, workers=2), want) else 2
                except BaseException:
                    status = 3
                signal.setitimer(signal.ITIMER_REAL, 0)
                if forks and forks[0] == 0:
                    os._exit(status)  # the child: how its call ended
                ends.append(f"parent{status}")
                children += forks
            deadline = time.monotonic() + 10
            while children and time.monotonic() < deadline:
                for pid in list(children):
                    done, code = os.waitpid(pid, os.WNOHANG)
                    if done:
                        children.remove(pid)
                        ends.append(f"child{os.WEXITSTATUS(code) if os.WIFEXITED(code) else -os.WTERMSIG(code)}")
                time.sleep(0.01)
            for pid in children:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                ends.append("hung")
            print(*ends)
        """
        )
        self.assertIn("child0", got, "no fork came during a call")
        # 0: the bits of workers=1. 2 (other bits), 3 (an exception) or a hang is a fault.
        bad = sorted({end for end in got if end not in ("parent0", "child0")})
        self.assertEqual(
            bad,
            [],
            f"{len([end for end in got if end in bad])} of {len(got)} calls " "(hung: children still running 10 s on)",
        )

    def test_a_failing_worker(self):
        # One block fails: the call raises it, and out does not change later.
        series = alpha = numpy.ones((16, 1 << 21), numpy.float32)
        out = numpy.zeros(series.shape, numpy.float32)
        if NATIVE:
            native._fail_at_block(0)
            broken = contextlib.ExitStack()
            broken.callback(native._fail_at_block, -1)
            error = RuntimeError
        else:
            real = _loading.library().Trelvane
            calls = []

            def failing(*args):
                calls.append(1)
                if len(calls) == 1:
                    raise ZeroDivisionError("a worker's fault")
                return real(*args)

            broken = unittest.mock.patch.object(_loading, "library", return_value=unittest.mock.Mock(Trelvane=failing))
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
        got = self.python(
            """
            import atexit
            block = numpy.ones((64, 1 << 14), numpy.float32)
            want = trelvane.smooth(block, block, workers=1)
            atexit.register(lambda: print("atexit", numpy.array_equal(trelvane.smooth(block, block), want)))
            def late():
                time.sleep(0.3)
                print("late", numpy.array_equal(trelvane.smooth(block, block, workers=4), want))
            threading.Thread(target=late).start()
        """
        )
        self.assertEqual(sorted(got), ["True", "True", "atexit", "late"])


@unittest.skipIf(numpy is None, "numpy is not installed")
class Workers(SameBits, unittest.TestCase):
    """The threads of a call: the result whatever their number, callers on
    threads of their own, a forked child, how many a call takes."""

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
    def test_workers_run_on_the_caller(self):
        # Whatever workers asks for, and on a block that would pay for
        # threads, every call of the library runs on the calling thread.
        real = _loading.library().Trelvane
        threads = set()
        fake = unittest.mock.Mock(Trelvane=lambda *args: threads.add(threading.get_ident()) or real(*args))
        series, alpha = block((4, 1 << 16), seed=6)
        # alpha in full, and broadcast: one factor per series (written a
        # batch at a time), one per time step, one number.
        for factors in (alpha, alpha[:, 1:2], alpha[0], alpha[:1, :1]):
            want = one_by_one(series, numpy.ascontiguousarray(numpy.broadcast_to(factors, series.shape)), -1)
            for workers in (1, 2, 4, cores() + 1, 1000, None):
                threads.clear()
                with unittest.mock.patch.object(_loading, "library", return_value=fake):
                    got = trelvane.smooth(series, factors, workers=workers)
                self.assertEqual(threads, {threading.get_ident()}, f"workers {workers}")
                self.assertSameBits(got, want, f"workers {workers}, alpha {factors.shape}")

    @unittest.skipUnless(trelvane.engine == "ctypes", "the ctypes engine's threads (test_engine.py: native)")
    def test_workers_bound_the_threads(self):
        # An explicit workers is the most threads a call runs on, though
        # its series are cut into more parts than that (4 a thread).
        real = _loading.library().Trelvane
        threads = set()
        fake = unittest.mock.Mock(Trelvane=lambda *args: threads.add(threading.get_ident()) or real(*args))
        series, alpha = block((16, 1 << 18), seed=7)
        want = one_by_one(series, alpha, -1)
        for workers in (2, 3):
            threads.clear()
            with unittest.mock.patch.object(_loading, "library", return_value=fake):
                got = trelvane.smooth(series, alpha, workers=workers)
            self.assertSameBits(got, want, f"workers {workers}")
            self.assertLessEqual(len(threads), workers, f"workers {workers}")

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
        self.assertEqual(exit_code(status), 0)

    @unittest.skipUnless(NATIVE, "the native engine's threads (ctypes: test_workers_run_on_the_caller)")
    def test_default_workers(self):
        # The default takes threads by the amount of work, never more than
        # the cores this process may use; an explicit number is an upper
        # bound, capped at those cores too.
        threads = lambda shape, workers, axis=-1: native._threads(shape, axis, workers)
        allowed = cores()
        cases = [
            ((1, 100), None, 1),
            ((100000, 16), 1, 1),
            ((2, 10), None, 1),
            ((16, 10**6), 4, 4),
            ((16, 10**6), 1, 1),
            ((3, 10**6), None, min(3, allowed)),
            # More slices than cores, fewer than two a core: pairs.
            ((allowed + 1, 10**6), None, (allowed + 2) // 2),
            ((allowed * 4, 1 << 20), None, allowed),
            ((allowed * 4, 1 << 20), 1000, allowed),
            ((allowed * 4 + 4, 1 << 20), allowed + 1, allowed),
        ]
        for shape, workers, want in cases:
            with self.subTest(shape=shape, workers=workers):
                got = threads(shape, workers)
                self.assertEqual(got, min(want, allowed))


class Selection(unittest.TestCase):
    def test_engine_as_asked(self):
        # ctest runs each engine by name: a native engine that did not load
        # must fail, not fall back quietly.
        self.assertEqual(trelvane.engine, os.environ.get("TRELVANE_ENGINE", trelvane.engine))
        self.assertEqual(trelvane.engine, "ctypes" if os.environ.get("TRELVANE_LIBRARY") else "native")


if __name__ == "__main__":
    unittest.main()
