"""The tables of docs/numerics.md, measured on the library named by
TRELVANE_LIBRARY (or found beside python/trelvane.py). Needs numpy and
pandas (Debian: python3-numpy python3-pandas); prints Markdown.

    TRELVANE_LIBRARY=build/default/libTrelvane.so "$(cmake -P cmake/python.cmake)" docs/numerics/measure.py
"""

from fractions import Fraction

import numpy
import pandas

import numerics

F32 = numpy.float32
LENGTH = 10**6


def table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---:" for _ in head) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()


def bias():
    print("Constant series 100, fixed factor, round to nearest.\n")
    rows = []
    for label, a in [
        ("0.5", 0.5),
        ("0.1", 0.1),
        ("0.01", 0.01),
        ("0.001", 0.001),
        ("1e-4", 1e-4),
        ("1e-5", 1e-5),
        ("2049 * 2^-25", 2049 * 2.0**-25),
    ]:
        a32 = F32(a)
        keep = F32(1) - a32
        take = a32 * F32(100)
        fixed_point = Fraction(float(take)) / (1 - Fraction(float(keep)))
        out = numerics.converged(100, a)
        rel = out / 100 - 1
        rows.append(
            [
                label,
                f"{float(keep):.9g}",
                f"{1 - float(keep):.9g}",
                f"{float(fixed_point):.9g}",
                f"{out:.9g}",
                f"{rel:.2e}",
                f"{numerics.bias_bound(a):.2e}",
                f"{abs(rel) / numerics.bias_bound(a):.2f}",
            ]
        )
    table(
        [
            "a",
            "keep = fl(1 - a)",
            "1 - keep",
            "take / (1 - keep)",
            "converged output",
            "relative error",
            "bound",
            "error / bound",
        ],
        rows,
    )


def pandas_distance(walk):
    print(
        f"Random walk of {LENGTH} elements (numerics.random_walk, seed 12), fixed factor:"
        " float ulps between the library's output and the float nearest to each double result.\n"
    )
    rows = []
    for label, a in [("0.5", 0.5), ("0.1", 0.1), ("2/21", 2 / 21), ("2/201", 2 / 201), ("0.001", 0.001)]:
        out = numerics.smooth(walk, numpy.full(LENGTH, a, F32))
        pd = pandas.Series(walk.astype(numpy.float64)).ewm(alpha=a, adjust=False).mean().to_numpy()
        own = numerics.ema64(walk, a)
        d_pd, d_own = numerics.ulps(out, pd), numerics.ulps(out, own)
        rows.append(
            [
                label,
                str(d_pd.max()),
                f"{d_pd.mean():.3f}",
                f"{(d_pd == 0).mean():.1%}",
                str(d_own.max()),
                str(numerics.ulps(own.astype(F32), pd).max()),
            ]
        )
    table(
        [
            "a",
            "largest, to pandas",
            "mean, to pandas",
            "equal to pandas",
            "largest, to float64 EMA",
            "float64 EMA to pandas",
        ],
        rows,
    )


def exact_keep(walk):
    print(
        "The same walk with each factor rounded to a multiple of 2^-24, so that 1 - a is a"
        " float and keep exact, against the float64 EMA of that factor.\n"
    )
    rows = []
    for label, a in [("0.1", 0.1), ("2/201", 2 / 201), ("0.001", 0.001), ("1e-4", 1e-4), ("1e-5", 1e-5)]:
        q = round(a * 2**24) / 2**24
        d = numerics.ulps(numerics.smooth(walk, numpy.full(LENGTH, q, F32)), numerics.ema64(walk, q))
        rows.append(
            [
                label,
                f"{round(a * 2**24)} * 2^-24",
                f"{numerics.converged(100, q) / 100 - 1:.2e}",
                str(d.max()),
                f"{d.mean():.3f}",
            ]
        )
    table(["a", "rounded", "bias, constant 100", "largest, to float64 EMA", "mean"], rows)


def per_element(walk):
    print(
        "The same walk with per-element factors uniform in 0.004 .. 0.45 (seed 7), against the"
        " float64 recurrence on the same float factors.\n"
    )
    alpha = numpy.random.default_rng(7).uniform(0.004, 0.45, LENGTH).astype(F32)
    d = numerics.ulps(numerics.smooth(walk, alpha), numerics.ema64(walk, alpha))
    table(["largest", "mean", "equal"], [[str(d.max()), f"{d.mean():.3f}", f"{(d == 0).mean():.1%}"]])


def float_running_value(walk):
    print(
        "A float running value (keep, take and r all float) against the library's double one,"
        " on the same walk: ulps to the float64 EMA of the same float factor, and to the library.\n"
    )
    rows = []
    xs = walk.tolist()
    for label, a in [
        ("0.1", 0.1),
        ("0.01", 0.01),
        ("0.001", 0.001),
        ("1e-4", 1e-4),
        ("16777 * 2^-24", 16777 * 2.0**-24),
    ]:
        a32 = F32(a)
        keep = F32(1) - a32
        out = numpy.empty(LENGTH, F32)
        r = F32(xs[0])
        out[0] = r
        for i in range(1, LENGTH):
            r = F32(r * keep) + F32(a32 * F32(xs[i]))
            out[i] = r
        own = numerics.ema64(walk, float(a32))
        lib = numerics.smooth(walk, numpy.full(LENGTH, a32))
        d_lib, d_float, d_apart = numerics.ulps(lib, own), numerics.ulps(out, own), numerics.ulps(out, lib)
        rows.append([label, str(d_lib.max()), str(d_float.max()), str(d_apart.max()), f"{d_apart.mean():.2f}"])
    table(
        [
            "a",
            "library to float64 EMA: largest",
            "float running value to float64 EMA: largest",
            "float running value to library: largest",
            "mean",
        ],
        rows,
    )


def main():
    walk = numerics.random_walk(LENGTH)
    print(f"Walk: {walk.min():.6g} .. {walk.max():.6g}\n")
    bias()
    pandas_distance(walk)
    exact_keep(walk)
    per_element(walk)
    float_running_value(walk)


if __name__ == "__main__":
    main()
