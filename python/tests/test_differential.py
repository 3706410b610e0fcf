"""Every path to the engine against one exact reference, the library's own
1-D function called through ctypes on each series alone: under every
rounding mode with FTZ alone, DAZ alone and both; with zeros of both
signs and subnormals in the data, the factors and the running values;
in rows and time-major; with one factor for all, one per time step and
one per element; through the 1-D fast path, the argument rules, the
Smoother, and (ctest runs each) both engines."""

import ctypes
import unittest

from support import NATIVE, numpy, pandas, trelvane
from test_engine import Environment, kernels, using

if numpy is not None:
    from trelvane import _front

# Floating-point environments: (rounding mode, MXCSR bits to set).
FLUSHES = (
    {"neither": 0, "FTZ": Environment.FTZ, "DAZ": Environment.DAZ, "FTZ and DAZ": Environment.FTZ | Environment.DAZ}
    if Environment.X86
    else {"neither": 0}
)
ENVIRONMENTS = [(mode, flush) for mode in Environment.MODES for flush in FLUSHES]

# Factors whose sign or smallness an arithmetic copy would change.
SCALARS = [-0.0, 0.0, 2.0**-149, -(2.0**-149), 2.0**-127, 0.5, 0.1, 1.0]
SPECIAL = [0x80000000, 0x00000000, 0x00000001, 0x80000001, 0x007FFFFF, 0x3F000000, 0x3DCCCCCD, 0x3F800000, 0xBF800000]


def library_call(series, alpha):
    """The reference: the library's function on one contiguous series."""
    series, alpha = (numpy.ascontiguousarray(v, numpy.float32) for v in (series, alpha))
    out = numpy.empty_like(series)
    pointer = lambda a: a.ctypes.data_as(ctypes.c_void_p)
    trelvane.library().Trelvane(pointer(series), pointer(alpha), ctypes.c_int32(series.size), pointer(out))
    return out


def reference(series, alpha, axis):
    s = numpy.moveaxis(series, axis, -1)
    a = numpy.moveaxis(numpy.broadcast_to(alpha, series.shape), axis, -1)
    out = numpy.empty(s.shape, numpy.float32)
    for index in numpy.ndindex(s.shape[:-1]):
        out[index] = library_call(s[index], a[index])
    return numpy.moveaxis(out, -1, axis)


def signed_block(rng, series_count, length):
    """Time-major data: zeros of both signs (whole series of -0.0 too),
    subnormals and ordinary values."""
    zeros = numpy.array([0.0, -0.0], numpy.float32)
    x = rng.choice(zeros, (length, series_count))
    ordinary = rng.random(x.shape) < 0.4
    x[ordinary] = rng.standard_normal(int(ordinary.sum())).astype(numpy.float32)
    tiny = rng.random(x.shape) < 0.1
    x[tiny] = numpy.array([1, 0x80000001, 0x007FFFFF], numpy.uint32).view(numpy.float32)[
        rng.integers(0, 3, int(tiny.sum()))
    ]
    x[:, 0] = -0.0
    x[:, 1] = 0.0
    return x


def factor_shapes(rng, length, series_count):
    """(what, time-major factors): one for all, one per time step, one per element."""
    special = numpy.array(SPECIAL, numpy.uint32).view(numpy.float32)
    for value in SCALARS:
        yield f"the factor {value!r} for all", value
    yield "one per time step", rng.choice(special, (length, 1))
    yield "one per element", rng.choice(special, (length, series_count))


def bits(values):
    return numpy.ascontiguousarray(values).view(numpy.uint32)


@unittest.skipIf(numpy is None, "numpy is not installed")
class Differential(unittest.TestCase):
    """Each environment, layout, factor shape and path: the reference's bits."""

    SERIES, LENGTH = 37, 9  # more series than a vector's lanes, and some left over

    def check(self, got, want, what):
        numpy.testing.assert_array_equal(bits(got), bits(want), what)

    def test_blocks(self):
        rng = numpy.random.default_rng(30)
        x = signed_block(rng, self.SERIES, self.LENGTH)
        for name in kernels():
            for what, alpha in factor_shapes(rng, self.LENGTH, self.SERIES):
                a32 = numpy.float32(alpha) if numpy.ndim(alpha) == 0 else alpha
                for mode, flush in ENVIRONMENTS:
                    where = f"{name}, {what}, {mode}, {flush}"
                    with using(name), Environment.of(mode, FLUSHES[flush]):
                        want = reference(x, a32, 0)
                        got = {
                            "time-major": trelvane.smooth(x, alpha, axis=0),
                            "time-major, one thread": trelvane.smooth(x, alpha, axis=0, workers=1),
                            "rows": trelvane.smooth(x.T.copy(), numpy.transpose(alpha), axis=-1).T,
                            "rows, the rules": _front.fallback(x.T.copy(), numpy.transpose(alpha)).T,
                        }
                        if pandas is not None:  # a DataFrame's columns are time-major series
                            frame = pandas.DataFrame(x)
                            given = (
                                alpha
                                if numpy.ndim(alpha) == 0
                                else pandas.Series(alpha[:, 0])
                                if alpha.shape[1] == 1
                                else pandas.DataFrame(alpha)
                            )
                            got["a DataFrame"] = trelvane.smooth(frame, given).to_numpy()
                    for path, result in got.items():
                        self.check(result, want, f"{path}: {where}")

    @unittest.skipUnless(NATIVE, "running values need the native engine")
    def test_smoother_and_running_values(self):
        # A Smoother in chunks, and initial running values (zeros of both
        # signs, a subnormal, ordinary ones): a running value v is the start
        # of a series one element longer, v first. (DAZ flushes a subnormal
        # v as the start of a series, not as a running value: not there.)
        rng = numpy.random.default_rng(32)
        x = signed_block(rng, self.SERIES, self.LENGTH)
        starts = numpy.resize(numpy.array([-0.0, 0.0, 2.0**-149, -1.5, 3.0], numpy.float32), self.SERIES)
        for name in kernels():
            for what, alpha in factor_shapes(rng, self.LENGTH, self.SERIES):
                a32 = numpy.broadcast_to(numpy.float32(alpha) if numpy.ndim(alpha) == 0 else alpha, x.shape)
                for mode, flush in ENVIRONMENTS:
                    where = f"{name}, {what}, {mode}, {flush}"
                    begin = (
                        starts
                        if not FLUSHES[flush] & Environment.DAZ
                        else numpy.where(numpy.abs(starts) < 2.0**-126, numpy.float32(0) * starts, starts)
                    )
                    longer = numpy.vstack([begin, x])
                    with using(name), Environment.of(mode, FLUSHES[flush]):
                        want = reference(x, a32, 0)
                        want_from = reference(longer, numpy.vstack([a32[:1], a32]), 0)[1:]
                        got = {}
                        for layout, axis, flip in (("time-major", 0, lambda v: v), ("rows", -1, numpy.transpose)):
                            smoother = trelvane.Smoother(axis=axis)
                            parts = [
                                smoother(
                                    flip(x[t0:t1]).copy(),
                                    alpha
                                    if numpy.ndim(alpha) == 0
                                    else flip(numpy.broadcast_to(alpha, x.shape)[t0:t1]).copy(),
                                )
                                for t0, t1 in ((0, 1), (1, 4), (4, 4), (4, self.LENGTH))
                            ]
                            got[f"Smoother, {layout}"] = (flip(numpy.concatenate(parts, axis=axis)), want)
                            given = alpha if numpy.ndim(alpha) == 0 else flip(alpha).copy()
                            got[f"initial, {layout}"] = (
                                flip(
                                    trelvane.smooth(
                                        flip(x).copy(), given, axis=axis, initial=begin.astype(numpy.float64)
                                    )
                                ),
                                want_from,
                            )
                    for path, (result, expected) in got.items():
                        self.check(result, expected, f"{path}: {where}")

    def test_one_series(self):
        # 1-D: the engine's own fast path, and the argument rules behind it.
        rng = numpy.random.default_rng(31)
        x = signed_block(rng, 4, 33)
        for name in kernels():
            for what, alpha in factor_shapes(rng, 33, 4):
                a = numpy.broadcast_to(numpy.float32(alpha), x.shape)
                for mode, flush in ENVIRONMENTS:
                    for k in range(x.shape[1]):
                        series, factors = x[:, k].copy(), a[:, k].copy()
                        given = alpha if numpy.ndim(alpha) == 0 else factors
                        with using(name), Environment.of(mode, FLUSHES[flush]):
                            want = library_call(series, factors)
                            got = {
                                "fast path": trelvane.smooth(series, given),
                                "the rules": _front.fallback(series, given),
                            }
                        for path, result in got.items():
                            self.check(result, want, f"{path}: {name}, {what}, {mode}, {flush}, series {k}")


def skipping_reference(series, alpha):
    """skipna on one series: the library's function on its numbers alone,
    each missing element repeating the output before it (NaN before the
    first number)."""
    present = ~numpy.isnan(series)
    done = library_call(series[present], alpha[present])
    last = numpy.cumsum(present) - 1
    return numpy.where(
        last >= 0, done[numpy.maximum(last, 0)] if done.size else numpy.float32("nan"), numpy.float32("nan")
    ).astype(numpy.float32)


@unittest.skipIf(numpy is None, "numpy is not installed")
class LongSeries(unittest.TestCase):
    """Series long enough to be run in spans of their time axis (to see
    signals along them): the bits of one call, with gaps across the spans'
    ends, on one thread and many."""

    LENGTH = (1 << 23) + 1234

    def data(self, shape, seed):
        rng = numpy.random.default_rng(seed)
        x = (100 + rng.standard_normal(shape).cumsum(axis=0)).astype(numpy.float32)
        a = rng.uniform(0, 1, shape).astype(numpy.float32)
        gaps = numpy.zeros(shape[0], bool)
        for end in range(1 << 18, shape[0], 1 << 18):  # every possible span's end, and more
            gaps[end - 3 : end + 2] = True
        gaps[:5] = True  # a leading gap
        holed = numpy.where(gaps.reshape((-1,) + (1,) * (len(shape) - 1)), numpy.float32("nan"), x)
        return x, holed, a

    def test_one_series(self):
        x, holed, a = self.data((self.LENGTH,), 40)
        self.assertTrue(numpy.array_equal(bits(trelvane.smooth(x, a)), bits(library_call(x, a))), "plain")
        self.assertTrue(
            numpy.array_equal(bits(trelvane.smooth(holed, a, skipna=True)), bits(skipping_reference(holed, a))),
            "skipna",
        )
        if NATIVE:  # from a running value: as if it were one element more
            got = trelvane.smooth(x, a, initial=-0.0)
            want = library_call(numpy.concatenate([[-0.0], x]), numpy.concatenate([[0.5], a]))[1:]
            self.assertTrue(numpy.array_equal(bits(got), bits(want)), "from a running value")

    def test_time_major(self):
        x, holed, a = self.data(((1 << 19) + 77, 20), 41)
        for workers in (1, None):
            for what, series, skipna, one in (
                ("plain", x, False, library_call),
                ("skipna", holed, True, skipping_reference),
            ):
                got = trelvane.smooth(series, a, axis=0, workers=workers, skipna=skipna)
                for k in range(series.shape[1]):
                    self.assertTrue(
                        numpy.array_equal(bits(got[:, k]), bits(one(series[:, k].copy(), a[:, k].copy()))),
                        f"{what}, workers {workers}, series {k}",
                    )


if __name__ == "__main__":
    unittest.main()
