"""The engines under hostile conditions: the system refusing a thread, the
interpreter exiting with daemon threads inside threaded calls, a fork from
a signal handler during a threaded call, ints beyond 64 bits, empty buffers
at any address, an out whose elements overlap each other through any
buffer type, floating-point exception flags raised on other threads,
workers far above the cores, and run()'s running values at a 0-length axis.

The package is imported from TRELVANE_PACKAGE (a staged package) or from
sys.path (PYTHONPATH), on the engine that TRELVANE_LIBRARY selects:
    TRELVANE_PACKAGE=build/python-stage python3 -m unittest python/tests/test_engine_hostile.py
Every test that can hang or kill its process runs in a child interpreter,
in a session of its own, with a deadline."""

import array
import ast
import ctypes
import ctypes.util
import os
import pickle
import platform
import signal
import subprocess
import sys
import textwrap
import unittest

if os.environ.get("TRELVANE_PACKAGE"):
    sys.path.insert(0, os.environ["TRELVANE_PACKAGE"])
import trelvane  # not at the top: the package is found through the path set above

try:
    import numpy
    from numpy.lib.stride_tricks import as_strided
except ImportError:
    numpy = None

from support import SANITIZER_FORK  # not at the top: after the package, imported from its path

NATIVE = trelvane.engine == "native"
PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(trelvane.__file__)))
NEEDS_NUMPY = unittest.skipIf(numpy is None, "numpy is not installed")
RUN_IS_NATIVE = unittest.skipUnless(NATIVE, "run() with these arguments is the native engine's")


HEAD = """\
import os, sys
sys.path.insert(0, {package!r})
try:
    import numpy
except ImportError:
    numpy = None
import trelvane
assert trelvane.engine == {engine!r}, trelvane.engine
"""


def child(code, timeout, env=None, engine=trelvane.engine):
    """Runs code in a new interpreter on engine, in a session of its own so
    that a hang ends with every process it forked: (returncode, stdout,
    stderr), returncode None when the deadline passed (the session is then
    killed)."""
    script = HEAD.format(package=PACKAGE, engine=engine) + textwrap.dedent(code)
    environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", **(env or {}))
    proc = subprocess.Popen(
        [sys.executable, "-c", script],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=environment,
        start_new_session=True,
    )
    try:
        out, err = proc.communicate(timeout=timeout)
        code = proc.returncode
    except subprocess.TimeoutExpired:
        code = None
    if code is None or code != 0:
        try:  # whatever the session still holds: a hung fork, say
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    if code is None:
        out, err = proc.communicate()
    return code, out, err


REPORTS = (
    "ERROR: AddressSanitizer",
    "ERROR: ThreadSanitizer",
    "WARNING: ThreadSanitizer",
    "Sanitizer:DEADLYSIGNAL",
    "runtime error:",
    "ERROR: LeakSanitizer",
)


def trouble(code, err, timeout):
    """How a child ended, when not well: by a signal, a status, its
    deadline, or a sanitizer's report (which a process that is exiting
    anyway may print with status 0); None when it ended well."""
    report = [line.strip() for line in err.splitlines() if any(r in line for r in REPORTS)]
    said = f" after a sanitizer's report: {report[0]}" if report else ""
    if code is None:
        return f"still running after {timeout} s (killed){said}"
    if code < 0:
        return f"killed by {signal.Signals(-code).name}{said}"
    if code != 0:
        return f"exit {code}{said}"
    return f"exit 0{said}" if report else None


def same_bits(a, b):
    return a.shape == b.shape and numpy.array_equal(
        numpy.asarray(a).view(numpy.uint32), numpy.asarray(b).view(numpy.uint32)
    )


@NEEDS_NUMPY
class ThreadRefused(unittest.TestCase):
    """The system refuses a new thread: a threaded call runs on the threads
    it has (the calling one at least) and gives the bits of workers=1; it
    neither aborts the process nor loses blocks."""

    LIMITS = [
        # (what, the limit, whether no thread at all can start under it)
        (
            "RLIMIT_NPROC of 1 for an unprivileged user",
            """
            if os.getuid() == 0:  # root's RLIMIT_NPROC is not enforced
                os.setgroups([]); os.setgid(65534); os.setuid(65534)
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
        """,
            True,
        ),
        (
            "RLIMIT_NPROC a few threads above this process's",
            """
            if os.getuid() == 0:
                os.setgroups([]); os.setgid(65534); os.setuid(65534)
            n = len(os.listdir("/proc/self/task")) + 3
            resource.setrlimit(resource.RLIMIT_NPROC, (n, n))
        """,
            False,
        ),
        (
            "RLIMIT_AS with no room for a thread's stack",
            """
            with open("/proc/self/status") as f:
                size = [int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize")][0]
            resource.setrlimit(resource.RLIMIT_AS, (size + (4 << 20), resource.RLIM_INFINITY))
        """,
            True,
        ),
    ]

    BEFORE = """
        import resource, threading
        series = numpy.random.default_rng(1).random((16, 65536), dtype=numpy.float32)
        alpha = numpy.full(series.shape, 0.25, numpy.float32)
        want = trelvane.smooth(series, alpha, workers=1)
        outs = {16: numpy.zeros_like(series), None: numpy.zeros_like(series)}
    """
    PROBE = """
        try:
            threading.Thread(target=int).start()
            print("not refused")
        except RuntimeError:
            pass
    """
    CALLS = """
        for workers, out in outs.items():
            trelvane.smooth(series, alpha, out=out, workers=workers)
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))  # room to compare
        for workers, out in outs.items():
            print(workers, numpy.array_equal(out.view(numpy.uint32), want.view(numpy.uint32)))
    """

    def test_calls_on_the_threads_there_are(self):
        for what, limit, refused in self.LIMITS:
            with self.subTest(what):
                if "RLIMIT_AS" in limit and os.environ.get("TRELVANE_SANITIZER"):
                    self.skipTest(f"{what}: the sanitizer's runtime maps more than the limit leaves")
                code = "".join(
                    textwrap.dedent(part) for part in (self.BEFORE, limit, self.PROBE if refused else "", self.CALLS)
                )
                rc, out, err = child(code, timeout=60)
                if "not refused" in out:
                    self.skipTest(f"{what}: this system still starts threads")
                self.assertIsNone(trouble(rc, err, 60), f"{what}:\n{err[-2000:]}")
                self.assertEqual(out.split(), ["16", "True", "None", "True"], what)


@NEEDS_NUMPY
class DaemonThreadsAtExit(unittest.TestCase):
    """Daemon threads inside threaded calls when the main thread returns:
    the interpreter ends such a thread where it next takes the GIL, and no
    worker may go on reading that thread's stack. Many runs, with calls of
    many blocks on many threads, as a fault here shows in some runs only."""

    RUNS = 10
    CODE = """
        import threading, time
        block = numpy.ones({shape}, numpy.float32)
        started = threading.Barrier({threads} + 1)
        def calls():
            out = numpy.empty_like(block)  # (one of its own: no two calls write one array)
            started.wait()
            while True:
                trelvane.smooth(block, 0.5, out=out, workers=16)
        for _ in range({threads}):
            threading.Thread(target=calls, daemon=True).start()
        started.wait()
        time.sleep(0.03)
    """

    def test_exit_during_calls(self):
        self.check_runs("(512, 65536)", 8)

    def test_exit_during_long_series(self):
        # 1-D series long enough to run in spans of their time axis.
        self.check_runs("(1 << 23,)", 4)

    def check_runs(self, shape, threads):
        ends = []
        for _ in range(self.RUNS):
            rc, out, err = child(self.CODE.format(shape=shape, threads=threads), timeout=60)
            end = trouble(rc, err, 60)
            if end:
                ends.append(end)
        self.assertEqual(ends, [], f"{len(ends)} of {self.RUNS} runs did not end well")


@NEEDS_NUMPY
class ForkInSignalHandler(unittest.TestCase):
    """A signal handler forks while a threaded call is under way. The child
    goes on from inside the call without the parent's threads: its call
    must end (with the bits of workers=1, or an exception) within seconds,
    and the parent's call is not disturbed."""

    CODE = """
        import signal, time
        series = numpy.random.default_rng(3).random({shape}, dtype=numpy.float32)
        want = trelvane.smooth(series, 0.25, workers=1).view(numpy.uint32)
        out = numpy.zeros_like(series)
        forks = []          # (pid, whether the call was under way): pid 0 in the child
        children = []
        calling = False

        def handler(signum, frame):
            pid = os.fork()
            forks.append((pid, calling))

        signal.signal(signal.SIGALRM, handler)
        for attempt in range({rounds}):
            forks.clear()
            signal.setitimer(signal.ITIMER_REAL, 0.003 + 0.004 * attempt)
            calling = True
            try:
                trelvane.smooth(series, 0.25, out=out, workers={workers})
                status = 0 if numpy.array_equal(out.view(numpy.uint32), want) else 2
            except BaseException:
                status = 3
            calling = False
            signal.setitimer(signal.ITIMER_REAL, 0)
            if forks and forks[0][0] == 0:
                os._exit(status)  # the child: how its call ended
            print("parent", attempt, status, *[int(during) for _, during in forks], flush=True)
            children.extend(pid for pid, _ in forks)
        deadline = time.monotonic() + {wait}
        while children and time.monotonic() < deadline:
            for pid in list(children):
                done, code = os.waitpid(pid, os.WNOHANG)
                if done:
                    children.remove(pid)
                    print("child", os.WEXITSTATUS(code) if os.WIFEXITED(code) else -os.WTERMSIG(code), flush=True)
            time.sleep(0.01)
        for pid in children:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print("child hung", flush=True)
    """

    @unittest.skipIf(os.environ.get("TRELVANE_SANITIZER"), SANITIZER_FORK)
    def test_child_ends(self):
        self.check_children("(16, 1 << 22)")

    @unittest.skipIf(os.environ.get("TRELVANE_SANITIZER"), SANITIZER_FORK)
    def test_child_ends_inside_long_series(self):
        # Series long enough to run in spans of their time axis.
        self.check_children("(2, 1 << 24)")

    def check_children(self, shape):
        rounds, wait = 3, 5
        code = textwrap.dedent(self.CODE).format(rounds=rounds, workers=2, wait=wait, shape=shape)
        rc, out, err = child(code, timeout=60)
        self.assertIsNone(trouble(rc, err, 60), f"the parent (output: {out!r}):\n{err[-2000:]}")
        lines = [line.split() for line in out.splitlines()]
        parents = [line for line in lines if line[0] == "parent"]
        self.assertEqual([line[2] for line in parents], ["0"] * rounds, "the parent's calls:\n" + out)
        during = sum(line[3:] == ["1"] for line in parents)
        self.assertGreater(during, 0, "no fork came during a call (make the call longer):\n" + out)
        ends = [" ".join(line[1:]) for line in lines if line[0] == "child"]
        # 0: the bits of workers=1; 3: it raised. 2 (other bits) or a hang is a fault.
        bad = [end for end in ends if end not in ("0", "3")]
        self.assertEqual(
            bad, [], f"children that forked during a call ended as {ends} " f"(hung: still running {wait} s later)"
        )


def limit_answers():
    """The answer to each call of LIMIT_CASES: an exception's name, or the
    result's bits. For one engine against the other."""
    data = [1, 3, 5, 7, 9]
    kinds = {
        "array('f')": lambda: array.array("f", data),
        "memoryview": lambda: memoryview(array.array("f", data)),
    }
    if numpy is not None:
        kinds["numpy"] = lambda: numpy.array(data, numpy.float32)
        kinds["(2, 5) numpy"] = lambda: numpy.array([data, data[::-1]], numpy.float32)
    answers = {}
    for kind, make in kinds.items():
        for name, arguments, _ in LIMIT_CASES:
            try:
                got = trelvane.smooth(make(), 0.5, **arguments)
                answers[kind, name] = bytes(memoryview(got).cast("B"))
            except Exception as e:  # any exception is an answer here
                answers[kind, name] = type(e).__name__
    return answers


LIMIT_CASES = [
    # (name, keyword arguments, what the argument rules give: an exception, or None for a result)
    ("axis=2**100", {"axis": 2**100}, ValueError),
    ("axis=-2**100", {"axis": -(2**100)}, ValueError),
    ("axis=2**64", {"axis": 2**64}, ValueError),
    ("axis=2**64 - 1", {"axis": 2**64 - 1}, ValueError),
    ("axis=2**63", {"axis": 2**63}, ValueError),
    ("axis=-2**63 - 1", {"axis": -(2**63) - 1}, ValueError),
    ("axis=2**32", {"axis": 2**32}, ValueError),
    ("axis=True", {"axis": True}, TypeError),
    ("axis=False", {"axis": False}, TypeError),
    ("workers=2**100", {"workers": 2**100}, None),  # an upper bound
    ("workers=2**64", {"workers": 2**64}, None),
    ("workers=2**63", {"workers": 2**63}, None),
    ("workers=2**32", {"workers": 2**32}, None),
    ("workers=-2**100", {"workers": -(2**100)}, ValueError),
    ("workers=-2**63 - 1", {"workers": -(2**63) - 1}, ValueError),
    ("workers=True", {"workers": True}, TypeError),
    ("workers=False", {"workers": False}, TypeError),
]


class IntsBeyond64Bits(unittest.TestCase):
    """axis and workers of any size: what the argument rules say of them,
    on every path of both engines."""

    def test_as_the_rules_give_them(self):
        answers = limit_answers()
        for (kind, name), got in answers.items():
            want = {n: w for n, _, w in LIMIT_CASES}[name]
            with self.subTest(kind, call=name):
                if want is None:
                    self.assertIsInstance(got, bytes, f"smooth({kind}, 0.5, {name}) raised {got}")
                    data = [1, 3, 5, 7, 9]
                    reference = trelvane.smooth(array.array("f", data), 0.5)
                    if kind == "(2, 5) numpy":
                        reference = numpy.concatenate([reference, trelvane.smooth(array.array("f", data[::-1]), 0.5)])
                    self.assertEqual(got, bytes(memoryview(reference).cast("B")))
                else:
                    self.assertEqual(got, want.__name__, f"smooth({kind}, 0.5, {name})")

    def test_both_engines_agree(self):
        # The other engine in a child: ctypes with the library beside the
        # package, or native when the package has its extension.
        if NATIVE:
            env = {"TRELVANE_LIBRARY": trelvane.library()._name}
            other = "ctypes"
        else:
            here = os.listdir(os.path.dirname(trelvane.__file__))
            if not any(name.startswith("_engine.") and not name.endswith(".pyi") for name in here):
                self.skipTest("the package has no native engine to compare with")
            env = {"TRELVANE_LIBRARY": ""}
            other = "native"
        code = f"""
            import runpy
            print(repr(runpy.run_path({os.path.abspath(__file__)!r})["limit_answers"]()))
        """
        rc, out, err = child(code, timeout=60, env=env, engine=other)
        self.assertIsNone(trouble(rc, err, 60), err[-2000:])
        theirs = ast.literal_eval(out)
        mine = limit_answers()
        said = lambda answer: "a result" if isinstance(answer, bytes) else answer  # a one-line name for a message
        differ = [
            f"smooth({kind}, 0.5, {call}): {trelvane.engine} {said(mine[kind, call])}, "
            f"{other} {said(theirs.get((kind, call)))}"
            for kind, call in mine
            if mine[kind, call] != theirs.get((kind, call))
        ]
        if differ:
            self.fail("the engines differ (a result: other bits, if both say so):\n" + "\n".join(differ))

    @RUN_IS_NATIVE
    @NEEDS_NUMPY
    def test_run_refuses_an_axis_it_cannot_hold(self):
        run = trelvane._native.run
        series = numpy.arange(12, dtype=numpy.float32).reshape(3, 4)
        want = trelvane.smooth(series, series, axis=1, workers=1)
        for axis in (2**32, 2**32 + 1, 2**63, 2**64, 2**64 + 1, 2**100, -(2**100), -(2**32)):
            with self.subTest(axis=axis):
                out = numpy.full_like(series, 7)
                with self.assertRaises((ValueError, OverflowError)):
                    run(series, series, out, axis, None)
                self.assertTrue((out == 7).all(), "written before the refusal")
        for workers in (2**31, 2**32, 2**63, 2**64, 2**100):
            with self.subTest(workers=workers):
                out = numpy.full_like(series, 7)
                run(series, series, out, 1, workers)
                self.assertTrue(same_bits(out, want))
                smoother = trelvane.Smoother(workers=workers)
                self.assertTrue(same_bits(smoother(series, series), want))


class EmptyBuffers(unittest.TestCase):
    """0 elements at any address: an empty array('f') may hand out a static
    byte as its buffer, and a slice of bytes at an odd offset is a buffer of
    0 floats that is not 4-aligned. Nothing is read or written there."""

    @staticmethod
    def odd_empty():
        """A writable memoryview of 0 floats at an address 1 past 4-aligned."""
        return memoryview(bytearray(16))[1:1].cast("f")

    def test_smooth(self):
        cases = [
            ("array('f')", lambda: trelvane.smooth(array.array("f"), 0.5)),
            (
                "array('f'), alpha and out too",
                lambda: trelvane.smooth(array.array("f"), array.array("f"), out=array.array("f")),
            ),
            ("memoryview of array('f')", lambda: trelvane.smooth(memoryview(array.array("f")), 0.5)),
            ("memoryview at an odd address", lambda: trelvane.smooth(self.odd_empty(), 0.5)),
            (
                "memoryview at an odd address, alpha and out too",
                lambda: trelvane.smooth(self.odd_empty(), self.odd_empty(), out=self.odd_empty()),
            ),
        ]
        if numpy is not None:
            cases.append(("numpy over an odd address", lambda: trelvane.smooth(numpy.asarray(self.odd_empty()), 0.5)))
        for what, call in cases:
            with self.subTest(what):
                self.assertEqual(len(call()), 0)

    @RUN_IS_NATIVE
    def test_run(self):
        run = trelvane._native.run
        cases = [
            ("1-D", (0,), 0),
            ("(0, 5) along 0", (0, 5), 0),
            ("(0, 5) along 1", (0, 5), 1),
            ("(5, 0) along 1", (5, 0), 1),
        ]
        for what, shape, axis in cases:
            # (a memoryview with a 0 in its shape cannot be cast: numpy's
            # reshaped, and a memoryview of that)
            for kind in ("memoryview", "numpy"):
                if numpy is None and (kind == "numpy" or len(shape) > 1):
                    continue
                with self.subTest(what, kind=kind):

                    def make():
                        if numpy is None:
                            return self.odd_empty()
                        view = numpy.asarray(self.odd_empty()).reshape(shape)
                        return memoryview(view) if kind == "memoryview" else view

                    self.assertIsNone(run(make(), make(), make(), axis, None))
                    self.assertIsNone(run(make(), make(), make(), axis, 4))


@NEEDS_NUMPY
class SelfOverlappingOut(unittest.TestCase):
    """An out with elements that share memory cannot hold a result, through
    whatever buffer type it comes: refused, before anything is written."""

    VIEWS = [
        # (what, floats under it, its shape and strides in floats, the axis)
        ("stride 0", 1000, (1000,), (0,), 0),
        ("16 rows on one (stride 0, 1), on threads", 16384, (16, 16384), (0, 1), 1),
        ("rows one float apart (1, 1)", 1016, (16, 1000), (1, 1), 1),
        ("time-major, 16 series on one (1, 0)", 4096, (4096, 16), (1, 0), 0),
    ]
    KINDS = [
        ("numpy", lambda view: view),
        ("memoryview", memoryview),
        ("PickleBuffer", pickle.PickleBuffer),
        ("memoryview of a PickleBuffer", lambda view: memoryview(pickle.PickleBuffer(view))),
    ]

    def outs(self):
        """(what, out, the memory under it, the axis), each on memory of its own."""
        for what, floats, shape, strides, axis in self.VIEWS:
            for kind, wrap in self.KINDS:
                memory = numpy.zeros(floats, numpy.float32)
                view = as_strided(memory, shape, tuple(4 * n for n in strides))
                yield f"{what}, {kind}", wrap(view), memory, axis

    def test_smooth_refuses(self):
        for what, out, memory, axis in self.outs():
            with self.subTest(what):
                series = numpy.ones(memoryview(out).shape, numpy.float32)
                with self.assertRaises((ValueError, TypeError)):
                    trelvane.smooth(series, 0.5, out=out, axis=axis, workers=16)
                self.assertFalse(memory.any(), "written before the refusal")

    @RUN_IS_NATIVE
    def test_run_refuses(self):
        run = trelvane._native.run
        for what, out, memory, axis in self.outs():
            with self.subTest(what):
                series = numpy.ones(memoryview(out).shape, numpy.float32)
                with self.assertRaises((ValueError, TypeError)):
                    run(series, series, out, axis, 16)
                self.assertFalse(memory.any(), "written before the refusal")


FE = {"x86_64": (0x01, 0x08), "AMD64": (0x01, 0x08), "aarch64": (0x01, 0x04), "arm64": (0x01, 0x04)}


@NEEDS_NUMPY
@unittest.skipUnless(platform.machine() in FE, "the C library's FE_ flags of this machine are not known here")
class FloatingPointFlags(unittest.TestCase):
    """The flags a call raises are the caller's after it, whatever the
    threads: an overflow or invalid operation in the last series only (the
    one a worker, not the caller, is likely to run) is seen as with
    workers=1; a clean call raises none, and leaves raised flags raised."""

    def test_flags_of_the_workers(self):
        invalid, overflow = FE[platform.machine()]
        libm = ctypes.CDLL(ctypes.util.find_library("m"))
        shape = (16, 1 << 18)
        ones = numpy.ones(shape, numpy.float32)
        huge = ones.copy()
        huge[-1] = numpy.finfo(numpy.float32).max
        factors = numpy.full(shape, 0.5, numpy.float32)
        factors[-1] = 2  # take = 2 * max overflows in float32
        infinities = ones.copy()
        infinities[-1, ::2], infinities[-1, 1::2] = numpy.inf, -numpy.inf  # inf - inf
        out = numpy.empty(shape, numpy.float32)
        cases = [
            # (what, series, alpha, flag, raised before, whether raised after)
            ("an overflow in the last series", huge, factors, overflow, False, True),
            ("an invalid operation in the last series", infinities, 0.5, invalid, False, True),
            ("no overflow", ones, 0.5, overflow, False, False),
            ("no invalid operation", ones, 0.5, invalid, False, False),
            ("an overflow raised before a clean call", ones, 0.5, overflow, True, True),
        ]
        for what, series, alpha, flag, before, after in cases:
            for workers in (1, 16, 16, 16, None):
                with self.subTest(what, workers=workers):
                    libm.feclearexcept(invalid | overflow)
                    if before:
                        libm.feraiseexcept(flag)
                    trelvane.smooth(series, alpha, out=out, workers=workers)
                    raised = bool(libm.fetestexcept(flag) & flag)
                    libm.feclearexcept(invalid | overflow)
                    self.assertEqual(raised, after)


@NEEDS_NUMPY
class ThreadCount(unittest.TestCase):
    """workers far above the cores: the threads a call leaves behind are
    at most one fewer than the CPUs this process may run on (its affinity
    mask, which is what a container allows)."""

    CODE = """
        import time
        if {cpus}:
            os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:{cpus}])
        cpus = len(os.sched_getaffinity(0))
        before = len(os.listdir("/proc/self/task"))
        block = numpy.ones((1024, 1 << 15), numpy.float32)
        trelvane.smooth(block, 0.5, out=block, workers=1000)
        deadline = time.monotonic() + 2  # threads that end with the call may take a moment
        while True:
            threads = len(os.listdir("/proc/self/task"))
            if threads <= before + cpus + 1 or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        print(cpus, before, threads)
    """

    def test_threads_left_after_a_call(self):
        masks = [("the whole mask", 0)]
        if len(os.sched_getaffinity(0)) > 2:
            masks.append(("a mask of 2 CPUs", 2))
        for what, cpus in masks:
            with self.subTest(what):
                rc, out, err = child(
                    self.CODE.format(cpus=cpus), timeout=60, env={"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
                )
                self.assertIsNone(trouble(rc, err, 60), err[-2000:])
                cpus, before, threads = map(int, out.split())
                # The pool: at most one thread fewer than the CPUs (the caller
                # is one); two more for whatever else a process may start.
                self.assertLessEqual(
                    threads,
                    before + cpus + 1,
                    f"{threads} threads on {cpus} CPUs " f"after workers=1000 ({before} before the call)",
                )


@RUN_IS_NATIVE
@NEEDS_NUMPY
class RunningValues(unittest.TestCase):
    """run()'s running values: a 0-length axis starts no series, so without
    resume they are left as they are; a resume whose truth cannot be told
    raises its own exception, before anything is written."""

    SENTINEL = 1234.5
    SHAPES = [((3, 0), 1), ((0, 20), 0), ((0, 40), 0), ((2, 0, 3), 1), ((0, 2, 17), 0), ((0,), 0)]

    def test_zero_length_without_resume(self):
        run = trelvane._native.run
        for shape, axis in self.SHAPES:
            for resume in ((), (False,)):
                with self.subTest(shape=shape, axis=axis, resume=resume):
                    series = numpy.ones(shape, numpy.float32)
                    out = numpy.empty_like(series)
                    running = numpy.full(shape[:axis] + shape[axis + 1 :], self.SENTINEL)
                    run(series, series, out, axis, None, running, *resume)
                    self.assertTrue((running == self.SENTINEL).all(), running)

    def test_resume_that_raises(self):
        run = trelvane._native.run

        class Untellable:
            def __bool__(self):
                raise ZeroDivisionError("no truth")

        class Index:  # an axis or workers read through Python code
            def __init__(self, n):
                self.n = n

            def __index__(self):
                return self.n

        cases = [
            # (what, shape, axis, workers, resume, the exception)
            ("its __bool__ raises", (3, 5), 1, None, Untellable(), ZeroDivisionError),
            ("at 0 length", (3, 0), 1, None, Untellable(), ZeroDivisionError),
            ("axis through __index__", (3, 5), Index(1), None, Untellable(), ZeroDivisionError),
            ("workers through __index__", (3, 5), 1, Index(2), Untellable(), ZeroDivisionError),
            ("a numpy array of two", (3, 5), Index(1), None, numpy.array([True, False]), ValueError),
        ]
        for what, shape, axis, workers, resume, error in cases:
            with self.subTest(what):
                series = numpy.ones(shape, numpy.float32)
                out = numpy.full_like(series, 7)
                running = numpy.full(shape[:1], self.SENTINEL)
                with self.assertRaises(error):
                    run(series, series, out, axis, workers, running, resume)
                self.assertTrue((out == 7).all() and (running == self.SENTINEL).all(), "written before the exception")


if __name__ == "__main__":
    unittest.main()
