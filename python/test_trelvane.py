"""Tests of the Python host module against the conformance vectors, and of
every argument it refuses. Run with TRELVANE_LIBRARY set to the built
library: python3 -m unittest python/test_trelvane.py"""

import array
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trelvane  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None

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

    def test_empty(self):
        self.assertEqual(len(trelvane.smooth(array.array("f"), array.array("f"))), 0)


class Refusals(unittest.TestCase):
    def test_errors(self):
        f = lambda *v: array.array("f", v)
        cases = [
            ("lengths differ", ValueError, "2 elements", (f(1, 2), f(0)), {}),
            ("double array", TypeError, "astype|array.array", (array.array("d", [1.0]), f(0)), {}),
            ("list", TypeError, "array.array", ([1.0, 2.0], f(0, 0)), {}),
            ("bytes of wrong format", TypeError, "'B'", (b"\0\0\0\0", f(0)), {}),
            ("read-only out", ValueError, "read-only", (f(1), f(0)), {"out": memoryview(bytes(4)).cast("f")}),
            ("short out", ValueError, "out has 1", (f(1, 2), f(0, 0)), {"out": f(0)}),
            ("non-contiguous out", ValueError, "contiguous", (f(1, 2), f(0, 0)),
             {"out": memoryview(f(0, 0, 0, 0))[::2]}),
        ]
        if numpy is not None:
            cases += [
                ("float64 numpy", TypeError, "astype\\(numpy.float32\\)",
                 (numpy.zeros(2), numpy.zeros(2, numpy.float32)), {}),
                ("2-D numpy", ValueError, "one-dimensional",
                 (numpy.zeros((2, 2), numpy.float32), numpy.zeros(4, numpy.float32)), {}),
                ("strided numpy out", ValueError, "contiguous",
                 (numpy.zeros(2, numpy.float32), numpy.zeros(2, numpy.float32)),
                 {"out": numpy.zeros(4, numpy.float32)[::2]}),
            ]
            frozen = numpy.zeros(2, numpy.float32)
            frozen.flags.writeable = False
            cases.append(("read-only numpy out", ValueError, "read-only", (frozen, frozen), {"out": frozen}))
        for what, error, message, args, kwargs in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(error, message):
                    trelvane.smooth(*args, **kwargs)

    def test_too_long(self):
        # 2^31 floats is 8 GiB: the limit is lowered to show the check.
        with unittest.mock.patch.object(trelvane, "_MAX_LENGTH", 3):
            with self.assertRaisesRegex(ValueError, "limit of 3"):
                trelvane.smooth(array.array("f", [0] * 4), array.array("f", [0] * 4))


class Loading(unittest.TestCase):
    """Where the module looks for the library, in a fresh interpreter."""

    def run_python(self, directory, env_library):
        env = {k: v for k, v in os.environ.items() if k not in ("TRELVANE_LIBRARY", "LD_LIBRARY_PATH")}
        if env_library is not None:
            env["TRELVANE_LIBRARY"] = env_library
        code = "import trelvane, array; print(trelvane.smooth(array.array('f', [10, 11]), array.array('f', [0, 0.5]))[1])"
        return subprocess.run([sys.executable, "-c", code], cwd=directory, env=env,
                              capture_output=True, text=True)

    def test_places(self):
        built = os.environ["TRELVANE_LIBRARY"]
        here = os.path.dirname(os.path.abspath(__file__))
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(os.path.join(here, "trelvane.py"), d)
            missing = self.run_python(d, os.path.join(d, "nowhere.so"))
            self.assertNotEqual(missing.returncode, 0)
            self.assertIn("TRELVANE_LIBRARY", missing.stderr)
            self.assertIn("nowhere.so", missing.stderr)

            alone = self.run_python(d, None)
            self.assertNotEqual(alone.returncode, 0)
            self.assertIn("beside the module", alone.stderr)
            self.assertIn(os.path.join(d, trelvane._NAME), alone.stderr)

            shutil.copy(built, os.path.join(d, trelvane._NAME))
            beside = self.run_python(d, None)
            self.assertEqual(beside.returncode, 0, beside.stderr)
            self.assertEqual(beside.stdout.strip(), "10.5")


if __name__ == "__main__":
    unittest.main()
