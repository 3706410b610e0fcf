"""trelvane.Smoother: chunks at random boundaries give the bits of one call
on the whole series, before and after pickling; one Smoother shared by
threads gives the results of some order of their calls."""

import array
import itertools
import os
import pickle
import signal
import random
import threading
import time
import unittest

from support import NATIVE, SANITIZER_FORK, bits_of, block, exit_code, numpy, same, special_block, trelvane
from test_engine_hostile import child


class Chunks(unittest.TestCase):
    """Chunks at random boundaries give the bits of one call on the whole
    series, before and after pickling."""

    def chunks(self, length, rng):
        cuts = sorted(rng.integers(0, length + 1, 6).tolist())
        return list(zip([0] + cuts, cuts + [length]))  # empty chunks among them

    @unittest.skipUnless(NATIVE, "the native engine's")
    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_chunks_as_one_call(self):
        rng = numpy.random.default_rng(5)
        cases = [
            ("1-D", (500,), -1),
            ("rows", (3, 400), -1),
            ("time-major, 20 series", (300, 20), 0),
            ("3-D along the middle", (2, 100, 18), 1),
        ]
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
                    self.assertTrue(
                        all(same(bits_of(x), bits_of(y)) for x, y in zip(got.reshape(-1, 1), want.reshape(-1, 1)))
                    )
                    last = numpy.moveaxis(want, axis, -1)[..., -1]
                    value = numpy.asarray(smoother.value)
                    self.assertEqual(value.dtype, numpy.float64)
                    self.assertTrue(
                        all(
                            same(bits_of(x), bits_of(y))
                            for x, y in zip(value.astype(numpy.float32).reshape(-1, 1), last.reshape(-1, 1))
                        )
                    )

    @unittest.skipUnless(NATIVE, "the native engine's")
    def test_buffers_and_refusals(self):
        smoother = trelvane.Smoother()
        self.assertIsNone(smoother.value)
        first = smoother(array.array("f", [10, 11]), array.array("f", [0, 0.5]))
        later = smoother(array.array("f", [12]), array.array("f", [0.25]))
        self.assertEqual(list(first) + list(later), [10, 10.5, 10.875])
        self.assertEqual(smoother.value, 10.875)
        if numpy is not None:
            two = trelvane.Smoother()
            two(numpy.ones((2, 3), numpy.float32), numpy.ones((2, 3), numpy.float32))
            with self.assertRaisesRegex(
                ValueError, r"other series than the first: without axis its shape is \(3,\), the first chunk.s \(2,\)"
            ):
                two(numpy.ones((3, 3), numpy.float32), numpy.ones((3, 3), numpy.float32))

    @unittest.skipIf(NATIVE, "the ctypes engine's")
    def test_ctypes_engine_says_why_not(self):
        with self.assertRaisesRegex(RuntimeError, "native engine.*returns no running value"):
            trelvane.Smoother()


@unittest.skipUnless(NATIVE, "the native engine's")
class Shared(unittest.TestCase):
    """One Smoother, called from several threads at once: the calls run one
    after another, so the running values and every output are those of the
    calls made in some order."""

    def test_threads_feeding_one_smoother(self):
        # Every chunk is another window of one random series: the output of
        # a chunk shows the running value it started from, one that only
        # the chunk before it (run to its end) leaves. Replayed in sequence,
        # in the order the outputs show, every call must give the bits it
        # gave on the threads. (Unshared, a call resumes from the running
        # value another is still computing on in most of these rounds.)
        threads, rounds, length = 8, 20, 1 << 16
        rng = random.Random(7)
        values = array.array("f", [rng.uniform(-100, 100) for _ in range(length + threads * rounds)])
        chunks = [[memoryview(values)[t * rounds + k :][:length] for k in range(rounds)] for t in range(threads)]
        for attempt in range(8):
            smoother = trelvane.Smoother()
            smoother(array.array("f", [0.0]), 0.5)  # started: every chunk resumes
            results = {}
            start = threading.Barrier(threads)

            def feed(t):
                start.wait()
                results[t] = [smoother(chunk, 0.5).tobytes() for chunk in chunks[t]]

            workers = [threading.Thread(target=feed, args=(t,)) for t in range(threads)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()
            # Each step of the replay takes the call whose output is right
            # from the running value so far.
            replay = trelvane.Smoother()
            replay(array.array("f", [0.0]), 0.5)
            placed = {t: 0 for t in range(threads)}
            for _ in range(threads * rounds):
                for t, k in placed.items():
                    if k < rounds:
                        trial = pickle.loads(pickle.dumps(replay))
                        if trial(chunks[t][k], 0.5).tobytes() == results[t][k]:
                            replay, placed[t] = trial, k + 1
                            break
                else:
                    self.fail(
                        f"round {attempt}: no order of the calls gives these outputs "
                        f"(chunks of each thread placed: {placed})"
                    )
            self.assertEqual(smoother.value, replay.value)

    def test_a_call_inside_a_call(self):
        # A callback of an argument (a float subclass's value, read as the
        # factor is rounded) that calls the same Smoother: refused,
        # not a thread waiting on itself; the Smoother still works.
        smoother = trelvane.Smoother()
        inner = []

        class Factor(float):
            def __float__(self):
                try:
                    smoother(array.array("f", [1.0]), 0.5)
                except RuntimeError as e:
                    inner.append(str(e))
                return float.__float__(self)

        self.assertEqual(list(smoother(array.array("f", [1, 3]), Factor(0.5))), [1.0, 2.0])
        self.assertEqual(len(inner), 1)
        self.assertIn("already in a call on this thread", inner[0])
        self.assertEqual(list(smoother(array.array("f", [5]), 0.5)), [3.5])

    @unittest.skipUnless(hasattr(os, "fork"), "no fork here")
    def test_fork_while_another_thread_is_in_a_call(self):
        # In the child, no thread ends that call: the Smoother is refused
        # there (it would wait for its lock for ever), and others work; the
        # parent's call ends as usual.
        smoother, other = trelvane.Smoother(), trelvane.Smoother()
        inside, leave = threading.Event(), threading.Event()

        class Factor(float):
            def __float__(self):  # read while the call holds the Smoother
                inside.set()
                leave.wait(20)
                return float.__float__(self)

        caller = threading.Thread(target=smoother, args=(array.array("f", [1, 3]), Factor(0.5)))
        caller.start()
        self.assertTrue(inside.wait(20))
        pid = os.fork()
        if pid == 0:
            signal.alarm(20)  # a wait for ever ends the child
            code = 1
            try:
                try:
                    smoother(array.array("f", [5]), 0.5)
                except RuntimeError as e:
                    code = 0 if "forked while another thread was in a call" in str(e) else 2
                if list(other(array.array("f", [1, 3]), 0.5)) != [1.0, 2.0]:
                    code |= 4
            finally:
                os._exit(code)
        leave.set()
        caller.join()
        _, status = os.waitpid(pid, 0)
        self.assertEqual(exit_code(status), 0)
        self.assertEqual(list(smoother(array.array("f", [5]), 0.5)), [3.5])


class Stop(Exception):
    """What the tests' SIGINT handler raises."""


@unittest.skipUnless(NATIVE, "the native engine's")
@unittest.skipIf(numpy is None, "numpy is not installed")
class Interrupted(unittest.TestCase):
    """A call that raises part way (a signal, a failing block), or that
    meets a refused thread or a fork, leaves the Smoother's running values
    as they were before it: the next call on the same chunk, and the
    chunks after it, give the bits of a clean run."""

    LAYOUTS = [("rows", (1024, 4096), -1), ("time-major", (1024, 8192), 0)]  # 64 and 8 blocks on one thread

    def chunks(self, shape, axis):
        series, alpha = block(shape, seed=12)
        cut = lambda first, last: tuple(
            slice(first, last) if d == axis % len(shape) else slice(None) for d in range(len(shape))
        )
        n = shape[axis]
        return [
            (numpy.ascontiguousarray(series[cut(a, b)]), numpy.ascontiguousarray(alpha[cut(a, b)]))
            for a, b in ((0, 3), (3, n - 2), (n - 2, n))
        ]

    def clean(self, chunks, axis):
        s = trelvane.Smoother(axis=axis, workers=1)
        return [s(*c) for c in chunks], s.value

    def check_after(self, smoother, chunks, clean, what):
        """The interrupted chunk again, then the next: the clean run's bits."""
        outs, value = clean
        for k in (1, 2):
            numpy.testing.assert_array_equal(
                smoother(*chunks[k]).view(numpy.uint32), outs[k].view(numpy.uint32), f"{what}: chunk {k}"
            )
        numpy.testing.assert_array_equal(smoother.value.view(numpy.uint64), value.view(numpy.uint64), what)

    def test_sigint(self):
        previous = signal.signal(signal.SIGINT, lambda *_: (_ for _ in ()).throw(Stop()))
        self.addCleanup(signal.signal, signal.SIGINT, previous)
        for what, shape, axis in self.LAYOUTS:
            chunks = self.chunks(shape, axis)
            clean = self.clean(chunks, axis)
            inside = 0
            for attempt in range(12):
                s = trelvane.Smoother(axis=axis, workers=1)
                s(*chunks[0])
                timer = threading.Timer(0.001 * (attempt + 1), os.kill, (os.getpid(), signal.SIGINT))
                timer.start()
                returned = False
                try:
                    try:
                        s(*chunks[1])
                        returned = True
                    finally:
                        timer.join()
                    time.sleep(0.05)  # the handler runs here when the call had ended
                except Stop:
                    pass
                if returned:
                    continue  # (the chunk was taken whole: no test of an interrupted one)
                inside += 1
                self.check_after(s, chunks, clean, f"{what}, SIGINT {attempt}")
            self.assertGreater(inside, 0, f"{what}: no SIGINT came inside a call")

    def test_a_failing_block(self):
        self.addCleanup(trelvane._native._fail_at_block, -1)
        for (what, shape, axis), workers in itertools.product(self.LAYOUTS, (1, None)):
            chunks = self.chunks(shape, axis)
            clean = self.clean(chunks, axis)
            s = trelvane.Smoother(axis=axis, workers=workers)
            s(*chunks[0])
            trelvane._native._fail_at_block(3)
            with self.assertRaises(RuntimeError, msg=f"{what}, workers {workers}"):
                s(*chunks[1])
            trelvane._native._fail_at_block(-1)
            self.check_after(s, chunks, clean, f"{what}, workers {workers}")

    def test_a_failing_first_chunk(self):
        # The first chunk fails: the Smoother is as new, and takes any shape.
        self.addCleanup(trelvane._native._fail_at_block, -1)
        what, shape, axis = self.LAYOUTS[0]
        chunks = self.chunks(shape, axis)
        s = trelvane.Smoother(axis=axis, workers=1)
        trelvane._native._fail_at_block(3)
        with self.assertRaises(RuntimeError):
            s(*chunks[1])
        trelvane._native._fail_at_block(-1)
        self.assertIsNone(s.value)
        fresh = trelvane.Smoother(axis=axis, workers=1)
        numpy.testing.assert_array_equal(s(*chunks[1]).view(numpy.uint32), fresh(*chunks[1]).view(numpy.uint32))

    def test_a_refused_thread(self):
        # In a new process whose pool may start no thread, or one: the
        # chunks run on the threads there are, with the bits of a clean run.
        for limit in (0, 1):
            rc, out, err = child(
                f"""
                rng = numpy.random.default_rng(13)
                x = rng.random((512, 8192), numpy.float32)
                a = rng.random(x.shape, numpy.float32)
                trelvane._native._refuse_threads({limit})
                parts = [(0, 3), (3, 8000), (8000, 8192)]
                for axis, series, alpha in ((-1, x, a), (0, x.T.copy(), a.T.copy())):
                    cut = lambda v, i, j: v[:, i:j] if axis == -1 else v[i:j]
                    clean = trelvane.Smoother(axis=axis, workers=1)
                    want = [clean(cut(series, i, j), cut(alpha, i, j)) for i, j in parts]
                    s = trelvane.Smoother(axis=axis, workers=16)
                    got = [s(cut(series, i, j), cut(alpha, i, j)) for i, j in parts]
                    print(all(numpy.array_equal(g.view(numpy.uint32), w.view(numpy.uint32))
                              for g, w in zip(got, want)), trelvane._native._pool_threads())
            """,
                timeout=120,
            )
            with self.subTest(limit=limit):
                self.assertEqual(rc, 0, err[-2000:])
                self.assertEqual(out.split(), ["True", str(limit)] * 2)

    @unittest.skipUnless(hasattr(os, "fork"), "no fork here")
    @unittest.skipIf(os.environ.get("TRELVANE_SANITIZER"), SANITIZER_FORK)
    def test_fork_from_a_signal_handler(self):
        # The child of a fork inside a call goes on from the state before
        # that call whenever the call raises there; the parent's call ends
        # as usual.
        what, shape, axis = self.LAYOUTS[1]
        chunks = self.chunks(shape, axis)
        clean = self.clean(chunks, axis)
        children = []
        for attempt in range(6):
            s = trelvane.Smoother(axis=axis, workers=4)
            s(*chunks[0])
            forks = []
            previous = signal.signal(signal.SIGALRM, lambda *_: forks.append(os.fork()))
            signal.setitimer(signal.ITIMER_REAL, 0.001 * (attempt + 1))
            try:
                out = s(*chunks[1])
                raised = False
            except RuntimeError:
                raised = True
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
            if forks and forks[0] == 0:  # the child
                code = 1
                try:
                    signal.alarm(60)
                    if raised:
                        self.check_after(s, chunks, clean, "child")
                    else:
                        numpy.testing.assert_array_equal(out.view(numpy.uint32), clean[0][1].view(numpy.uint32))
                    code = 0
                finally:
                    os._exit(code)
            self.assertFalse(raised, "the parent's call raised")
            children += forks
        for pid in children:
            _, status = os.waitpid(pid, 0)
            self.assertEqual(exit_code(status), 0)


if __name__ == "__main__":
    unittest.main()
