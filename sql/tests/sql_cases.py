"""What the tests of both database extensions share: the conformance
vectors, the library's own bits (through ctypes) for rows with NULLs, and
the random rows of the differential run.

Every expected value comes from the library: its function on the values of
a partition with the NULL values left out, each row's output the one of the
last value so far (NULL before the first), as the Python package's skipna.
"""

import ctypes
import math
import os
import random
import struct
import subprocess

import numpy

NULL = None


def f32(x):
    """x (a double) rounded to float32 (beyond its range an infinity), as a
    Python float."""
    with numpy.errstate(over="ignore"):
        return float(numpy.float32(x))


def bits(x):
    """The float32 bit pattern of x (a float32 value), as 8 hex digits."""
    return struct.pack(">f", x).hex()


def from_bits(h):
    return struct.unpack(">f", bytes.fromhex(h))[0]


def same(got, want):
    """Bit for bit, any NaN matching any NaN (as the vectors say)."""
    if got is None or want is None:
        return got is want
    if math.isnan(got) and math.isnan(want):
        return True
    return bits(got) == bits(want)


def vectors(path):
    """The round-to-nearest cases of the conformance vectors: (name, series,
    alpha, output), each a list of float32 values."""
    cases, name, fields = [], None, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "case":
                name = words[1] if words[2] == "nearest" else None
                fields = {}
            elif name is not None:
                fields[words[0]] = [from_bits(w) for w in words[1:]]
                if words[0] == "o":
                    cases.append((name, fields["s"], fields["a"], fields["o"]))
    return cases


class Library:
    """The library's function, loaded by path."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.Trelvane.restype = ctypes.c_int32
        array = ctypes.POINTER(ctypes.c_float)
        self.lib.Trelvane.argtypes = [array, array, ctypes.c_int32, array]

    def smooth(self, series, alpha):
        n = len(series)
        floats = ctypes.c_float * max(n, 1)
        out = floats()
        self.lib.Trelvane(floats(*series), floats(*alpha), n, out)
        return list(out[:n])

    def held(self, values, alphas):
        """Each row's output with NULL values held: values and alphas as
        float32 values or None."""
        kept = [i for i, v in enumerate(values) if v is not None]
        smoothed = self.smooth([values[i] for i in kept], [alphas[i] if alphas[i] is not None else 0.0 for i in kept])
        out, last = [], None
        by_row = dict(zip(kept, smoothed))
        for i in range(len(values)):
            last = by_row.get(i, last)
            out.append(last)
        return out


# Values that go wrong first: NaN, infinities, subnormals, signed zeros,
# the extremes of float32 and beyond it.
SPECIAL = [
    math.nan,
    math.inf,
    -math.inf,
    1e-45,
    -1e-45,
    1e-40,
    0.0,
    -0.0,
    3.4028234663852886e38,
    -3.4028234663852886e38,
    1e30,
    1e-30,
    2.0**24,
    1.0 / 3,
]
FACTORS = [0.0, 1.0, 2.0, -1.0, 1.5, -0.25, 1e-7, 0.999999, math.nan, 1e-45]


def random_rows(seed, partitions=6, rows=400):
    """Random rows (key, t, value, alpha) in physical order shuffled, with
    NULL values and a NULL factor wherever none is read (the first value
    of a partition and NULL values). Values are doubles: each database
    rounds them to float32 once."""
    rng = random.Random(seed)
    out = []
    for key in range(partitions):
        started = False
        for t in range(rows):
            pick = rng.random()
            if pick < 0.1:
                value = NULL
            elif pick < 0.25:
                value = rng.choice(SPECIAL)
            else:
                value = rng.uniform(-1e3, 1e3) * 10.0 ** rng.randint(-5, 5)
            alpha = rng.choice(FACTORS) if rng.random() < 0.2 else rng.random()
            if (value is None or not started) and rng.random() < 0.5:
                alpha = NULL
            started = started or value is not None
            out.append((key, t, value, alpha))
    rng.shuffle(out)
    return out


def expected(library, rows):
    """{(key, t): output} for rows of random_rows(), from the library."""
    result = {}
    for key in sorted({r[0] for r in rows}):
        mine = sorted((r for r in rows if r[0] == key), key=lambda r: r[1])
        values = [None if r[2] is None else f32(r[2]) for r in mine]
        alphas = [None if r[3] is None else f32(r[3]) for r in mine]
        for r, out in zip(mine, library.held(values, alphas)):
            result[(key, r[1])] = out
    return result


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def docs_block(name):
    """The code block of docs/sql.md marked with the file name NAME, as
    written there (tests/code_blocks.awk)."""
    shown = subprocess.run(
        ["awk", "-v", f"block={name}", "-f", "tests/code_blocks.awk", "docs/sql.md"],
        cwd=ROOT,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return "".join(shown.splitlines(True)[2:-1])
