"""The numbers behind trelvane.factors(), from mpmath (Debian: python3-mpmath):

    "$(cmake -P cmake/python.cmake)" python/tools/gen_factors.py coefficients [--check]
        derives the polynomial for (1 - 2**-f) / f on [-1/2, 1/2] and prints
        it as the hex literals of trelvane/_factors.py; --check fails when
        the module's literals are not these
    "$(cmake -P cmake/python.cmake)" python/tools/gen_factors.py vectors [--check]
        writes tests/data/factors_vectors.txt, the known answers: t, and
        the float32 that factors() gives for 1 - 2**-t; every answer is
        checked to be within one ulp of exact first; --check compares with
        the file
    "$(cmake -P cmake/python.cmake)" python/tools/gen_factors.py sweep [N]
        measures N points (default 10**6) against mpmath: the largest error
        in float32 ulps, how many are the nearest float32, and the largest
        relative error of the double result before its rounding to float32
    "$(cmake -P cmake/python.cmake)" python/tools/gen_factors.py speed
        times factors() on 10**6 times (medians), next to numpy's exp2

Deterministic: the points come from seeded generators of the standard
library, so the file is the same on every run and every machine.
"""

import os
import random
import struct
import sys
from fractions import Fraction

import mpmath

PYTHON = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # the package's folder
sys.path.insert(0, PYTHON)
from trelvane import _factors, _float32  # not at the top: once PYTHON is on the path

VECTORS = os.path.join(os.path.dirname(PYTHON), "tests", "data", "factors_vectors.txt")
DEGREE = 11
mpmath.mp.prec = 320  # 1 - 2**-t for t up to 64, with 250 bits to spare


def coefficients():
    """The Chebyshev fit of (1 - 2**-f) / f on [-1/2, 1/2], highest degree
    first, each rounded to the nearest double."""
    ln2 = mpmath.log(2)

    def g(f):
        return ln2 if f == 0 else -mpmath.expm1(-f * ln2) / f

    with mpmath.workdps(60):
        fit = mpmath.chebyfit(g, [-0.5, 0.5], DEGREE + 1)
    return [float(c) for c in fit]


def bits64(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits64(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def bits32(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits32(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def neighbours32(x):
    """The float32 values just below and above the float32 x >= 0."""
    return (from_bits32(bits32(x) - 1) if x else 0.0), from_bits32(bits32(x) + 1)


def exact(t):
    """1 - 2**-t as an mpf, with 320 bits (t a double >= 0 or inf)."""
    if t == float("inf"):
        return mpmath.mpf(1)
    return -mpmath.expm1(-mpmath.mpf(t) * mpmath.ln2)


def judge(t, got):
    """How the float32 got relates to the exact 1 - 2**-t: 'nearest', the
    other neighbour 'faithful', else None; and the error in ulps of the
    exact value's binade (float32's smallest ulp below 2**-126)."""
    a = exact(t)
    man, exp = a.man_exp if a else (0, 0)
    q = Fraction(man) * Fraction(2) ** exp
    nearest = _float32.nearest_float32_fraction(q) if q else 0.0
    below, above = neighbours32(nearest)
    low, high = (nearest, above) if Fraction(nearest) <= q else (below, nearest)
    if Fraction(low) == q:
        high = low
    e = max(mpmath.floor(mpmath.log(a, 2)), -126) if a else -126
    ulps = abs(mpmath.mpf(got) - a) / mpmath.mpf(2) ** (e - 23)
    if got == nearest:
        return "nearest", ulps
    if got in (low, high):
        return "faithful", ulps
    return None, ulps


def midpoint_t(rng):
    """A t whose 1 - 2**-t lies as near as a double t allows to the middle
    of two float32 values: the hardest to round."""
    e = rng.randint(-40, -1)
    m = rng.randrange(2**23, 2**24)
    mid = mpmath.mpf(2 * m + 1) * mpmath.mpf(2) ** (e - 24)  # halfway, in [2**(e-1), 2**e)
    return float(-mpmath.log1p(-mid) / mpmath.ln2)


SPECIAL, FAMILIES, MIDPOINT = 71, 7, 6  # points(): special values, families, which is midpoint_t


def points(n, seed):
    """n values of t spread over the range, in families; each family takes
    an equal share, except the fixed special values."""
    rng = random.Random(seed)
    special = [
        0.0,
        5e-324,
        2.0**-1022,
        2.0**-200,
        2.0**-150,
        2.0**-149,
        2.0**-126,
        1e-30,
        2.0**-53,
        2.0**-24,
        0.25,
        0.5,
        0.75,
        1.0,
        1.5,
        2.0,
        2.5,
        3.0,
        10.0,
        24.0,
        24.5,
        25.0,
        25.5,
        26.0,
        63.5,
        64.0,
        64.5,
        65.0,
        1e10,
        1e300,
        float("inf"),
    ]
    special += [float(k) for k in range(1, 31)]
    special += [from_bits64(bits64(x) + s) for x in (0.5, 1.5, 2.5, 25.0, 26.0) for s in (-1, 1)]

    def log_uniform(lo, hi):
        return from_bits64(rng.randrange(bits64(lo), bits64(hi)))

    families = [
        lambda: log_uniform(5e-324, 128.0),  # every binade of t
        lambda: log_uniform(2.0**-160, 2.0**-120),  # factors subnormal in float32
        lambda: rng.uniform(0.0, 32.0),  # uniform over the useful range
        lambda: rng.randint(0, 30) + rng.choice((0.0, 0.5)) + rng.uniform(-1e-6, 1e-6),  # near k, k + 1/2
        lambda: rng.uniform(24.0, 27.0),  # where factors round to 1
        lambda: rng.randrange(1, 2**40) / 300e9,  # nanosecond steps, halflife 5 min
        lambda: midpoint_t(rng),  # near a float32 midpoint
    ]
    assert len(special) == SPECIAL and len(families) == FAMILIES
    out = special[:n]
    while len(out) < n:
        t = families[len(out) % FAMILIES]()
        out.append(abs(t))
    return out


def check_coefficients():
    derived = coefficients()
    if derived != list(_factors._P):
        print("the literals in trelvane/_factors.py are not the derived ones:")
        print("\n".join(f'    "{c.hex()}",' for c in derived))
        return 1
    return 0


def vectors_text():
    lines = [
        "# Known answers of trelvane.factors(): t (float64 bits), then 1 - 2**-t",
        "# rounded to float32 (bits), and how it rounds: 'nearest' float32, or the",
        "# other 'faithful' neighbour of the exact value. Written by",
        "# python/tools/gen_factors.py vectors, each answer checked against mpmath.",
        "# t = d / h: factors([0.0, t], 1.0)[1] gives the answer.",
    ]
    for t in points(1500, seed=16):
        if t == float("inf"):  # no step of finite times, divided by 1, gives it
            continue
        got = _factors._decay(t)
        verdict, _ = judge(t, got)
        if verdict is None:
            raise SystemExit(f"t = {t!r}: {got!r} is not within one ulp of exact")
        lines.append(f"{bits64(t):016x} {bits32(got):08x} {verdict}")
    return "\n".join(lines) + "\n"


def sweep(n):
    import numpy

    ts = points(n, seed=2026)
    doubles = _factors._decay_chunk(numpy.array(ts))  # before the rounding to float32
    worst_ulps, worst_rel, worst_t = 0, 0, None
    nearest = [0, 0]  # the nearest float32: elsewhere, near a float32 midpoint
    count = [0, 0]
    others = []  # not the nearest, away from the constructed midpoints
    for i, (t, d) in enumerate(zip(ts, doubles.tolist())):
        got = _factors._decay(t)
        if got != float(numpy.float32(d)):
            raise SystemExit(f"t = {t!r}: numpy and Python differ")
        verdict, ulps = judge(t, got)
        if verdict is None:
            raise SystemExit(f"t = {t!r}: {got!r} is not within one ulp ({ulps} ulps)")
        hard = i >= SPECIAL and i % FAMILIES == MIDPOINT
        count[hard] += 1
        nearest[hard] += verdict == "nearest"
        if verdict != "nearest" and not hard:
            others.append(t)
        if ulps > worst_ulps:
            worst_ulps, worst_t = ulps, t
        a = exact(t)
        if a > mpmath.mpf(2) ** -1000:  # a double result far from double's subnormals
            worst_rel = max(worst_rel, abs(mpmath.mpf(d) / a - 1))
    print(
        f"{n} points: all within one ulp of exact; largest error {mpmath.nstr(worst_ulps, 12)} ulps "
        f"(t = {worst_t!r})"
    )
    print(
        f"the nearest float32: {sum(nearest)} ({100 * sum(nearest) / n:.4f} %); of the {count[1]} "
        f"near a float32 midpoint {nearest[1]}, of the {count[0]} others {nearest[0]}"
    )
    if others:
        print("the others not the nearest: t = " + ", ".join(map(repr, others)))
    print(
        "double result before rounding (exact value above 2**-1000): largest relative error "
        f"2**{mpmath.nstr(mpmath.log(worst_rel, 2), 5)}"
    )


def speed():
    """Medians of 15 calls on 10**6 times, next to what numpy's exp2 would
    cost (the same formula, with the platform's exp2), and the Python path
    (numpy hidden) on 10**5."""
    import statistics
    import subprocess
    import time

    import numpy
    import pandas

    import trelvane

    def median_ms(call, runs=15):
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
        return 1000 * statistics.median(times)

    rng = numpy.random.default_rng(3)
    n = 10**6
    steps = rng.exponential(2e9, n).astype(numpy.int64)
    stamps = numpy.datetime64("2024-01-02T09:00", "ns") + numpy.cumsum(steps).astype("timedelta64[ns]")
    seconds = numpy.cumsum(rng.exponential(2.0, n))
    index = pandas.DatetimeIndex(stamps)
    rows = [
        ("factors(datetime64[ns], timedelta64)", lambda: trelvane.factors(stamps, numpy.timedelta64(5, "m"))),
        ("factors(float64, float)", lambda: trelvane.factors(seconds, 300.0)),
        ("factors(DatetimeIndex, '5min')", lambda: trelvane.factors(index, "5min")),
        (
            "1 - numpy.exp2(-numpy.diff(t) / h), to float32",
            lambda: (1 - numpy.exp2(-numpy.diff(seconds) / 300.0)).astype(numpy.float32),
        ),
    ]
    figures = [(name, median_ms(call)) for name, call in rows]
    for name, ms in figures:
        print(f"{name:48} {ms:8.2f} ms  {ms / figures[-1][1]:5.2f}")
    code = (
        "import sys, time, random; sys.modules['numpy'] = None; import trelvane; "
        "t = [0.1 * i for i in range(10**5)]; s = time.perf_counter(); trelvane.factors(t, 2.0); "
        "print(1000 * (time.perf_counter() - s))"
    )
    python = sorted(
        float(
            subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, cwd=PYTHON).stdout
        )
        for _ in range(5)
    )[2]
    print(f"{'without numpy, 10**5 floats (median of 5)':48} {python:8.2f} ms")


def main(argv):
    command = argv[0] if argv else ""
    check = "--check" in argv
    if command == "coefficients":
        if check:
            return check_coefficients()
        print("\n".join(f'    "{c.hex()}",' for c in coefficients()))
        return 0
    if command == "vectors":
        text = vectors_text()
        if check:
            with open(VECTORS, encoding="utf-8") as f:
                if f.read() != text:
                    print(f"{VECTORS} is out of date: run python/tools/gen_factors.py vectors")
                    return 1
            return 0
        with open(VECTORS, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        return 0
    if command == "speed":
        speed()
        return 0
    if command == "sweep":
        sweep(int(argv[1]) if len(argv) > 1 else 10**6)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
