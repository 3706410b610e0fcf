"""What the numerics guide measures, shared by draw.py (the pictures) and
measure.py (the tables): the library through python/trelvane.py, a seeded
random walk, a float64 EMA and distances in float ulps. numpy only."""

import os
import random
import sys

try:
    import numpy
except ImportError:
    sys.exit("numpy is missing: install python3-numpy (scripts/deps.sh test)")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import trelvane  # not at the top: once the source tree's package is on the path

F32 = numpy.float32


def smooth(series, alpha):
    return trelvane.smooth(numpy.asarray(series, F32), numpy.asarray(alpha, F32))


def fixed(value, factor, length):
    """The library's output on a constant series with one fixed factor."""
    return smooth(numpy.full(length, value, F32), numpy.full(length, factor, F32))


def converged(value, factor):
    """The last output of a constant series long enough that the running
    value has settled: the distance from the start shrinks by keep per step,
    and 40 / factor steps take it below 2^-57 of where it started."""
    return float(fixed(value, factor, int(40 / factor) + 2)[-1])


def bias_bound(factor):
    """Largest relative error of the converged output of a constant series,
    round to nearest, 0 < factor <= 1/2: keep = fl(1 - a) is off by at most
    2^-25, which moves the fixed point take / (1 - keep) by up to 2^-25 / a
    (c below); take = fl(a * x) and the output rounding add 2^-24 each; the
    double steps add at most 2^-51 / a."""
    u, c = 2.0**-24, 2.0**-25 / factor
    return (1 + (u + c) / (1 - c)) * (1 + u) * (1 + 2.0**-51 / factor) - 1


def random_walk(length, seed=12):
    """A price-like walk from 1000 with steps uniform in [-0.25, 0.25), as
    float32. Python's random() and sequential double sums: the same values
    on every machine."""
    rng = random.Random(seed)
    steps = numpy.array([rng.random() - 0.5 for _ in range(length)]) * 0.5
    steps[0] = 1000
    return numpy.cumsum(steps).astype(F32)


def ema64(series, alpha):
    """The textbook EMA in float64: r = (1 - a) * r + a * x, with alpha one
    number or one per element (alpha[0] unused)."""
    xs = numpy.asarray(series, numpy.float64).tolist()
    per_element = numpy.ndim(alpha) > 0
    alphas = numpy.asarray(alpha, numpy.float64).tolist() if per_element else None
    out = [0.0] * len(xs)
    r = xs[0]
    out[0] = r
    if per_element:
        for i in range(1, len(xs)):
            a = alphas[i]
            r = (1 - a) * r + a * xs[i]
            out[i] = r
    else:
        a = float(alpha)
        b = 1 - a
        for i in range(1, len(xs)):
            r = b * r + a * xs[i]
            out[i] = r
    return numpy.array(out)


def _ordered(f32):
    """float32 bits as integers that count floats in order (-0 == +0)."""
    b = numpy.asarray(f32, F32).view(numpy.int32).astype(numpy.int64)
    return numpy.where(b < 0, -(b & 0x7FFFFFFF), b)


def ulps(out32, reference64):
    """Per element: how many floats lie between the library's output and the
    float nearest to a double result (0 when they agree)."""
    return numpy.abs(_ordered(out32) - _ordered(numpy.asarray(reference64).astype(F32)))
