"""Draws the pictures of docs/numerics.md from the library's own output:

    docs/numerics-bias.svg  converged bias of a constant series against the
                            factor, log-log, measured points and the bound
    docs/numerics-ulps.svg  ulps to a float64 EMA along a random walk

    TRELVANE_LIBRARY=build/default/libTrelvane.so "$(cmake -P cmake/python.cmake)" \
        docs/numerics/draw.py [--check] [DIR]

writes the two files into DIR (default docs/), or with --check compares
them with the files in DIR and fails naming the ones that are out of date.
numpy and the library only; seeded, so the bytes are the same on every run.
"""

import math
import os
import sys

import numpy

import numerics

W, H = 800, 360
LEFT, RIGHT, TOP, BOTTOM = 70, 40, 30, 50
GREY, RED, BLUE, GREEN = "#8a8a8a", "#c0392b", "#2e6da4", "#3c8d2f"


class Plot:
    """Log or linear axes on an SVG canvas, built up as text."""

    def __init__(self, x_range, y_range, x_log, y_log):
        self.x_range, self.y_range, self.x_log, self.y_log = x_range, y_range, x_log, y_log
        self.parts = [
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" '
            f'viewBox="0 0 {W} {H}" font-family="sans-serif" font-size="12">',
            f'<rect width="{W}" height="{H}" fill="white"/>',
            f'<rect x="{LEFT}" y="{TOP}" width="{W - LEFT - RIGHT}" height="{H - TOP - BOTTOM}" '
            f'fill="none" stroke="{GREY}"/>',
        ]

    @staticmethod
    def _fraction(v, span, log):
        lo, hi = span
        if log:
            return (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))
        return (v - lo) / (hi - lo)

    def x(self, v):
        return LEFT + self._fraction(v, self.x_range, self.x_log) * (W - LEFT - RIGHT)

    def y(self, v):
        return H - BOTTOM - self._fraction(v, self.y_range, self.y_log) * (H - TOP - BOTTOM)

    def add(self, text):
        self.parts.append(text)

    def ticks(self, xs, ys, x_label, y_label):
        for v, text in xs:
            px = self.x(v)
            self.add(
                f'<line x1="{px:.1f}" y1="{H - BOTTOM}" x2="{px:.1f}" y2="{H - BOTTOM + 4}" stroke="{GREY}"/>'
                f'<text x="{px:.1f}" y="{H - BOTTOM + 17}" text-anchor="middle">{text}</text>'
            )
        for v, text in ys:
            py = self.y(v)
            self.add(
                f'<line x1="{LEFT - 4}" y1="{py:.1f}" x2="{LEFT}" y2="{py:.1f}" stroke="{GREY}"/>'
                f'<text x="{LEFT - 7}" y="{py + 4:.1f}" text-anchor="end">{text}</text>'
            )
        self.add(f'<text x="{(LEFT + W - RIGHT) / 2:.1f}" y="{H - 12}" text-anchor="middle">{x_label}</text>')
        self.add(
            f'<text x="14" y="{(TOP + H - BOTTOM) / 2:.1f}" text-anchor="middle" '
            f'transform="rotate(-90 14 {(TOP + H - BOTTOM) / 2:.1f})">{y_label}</text>'
        )

    def line(self, points, colour, width=1.5):
        coords = " ".join(f"{self.x(a):.1f},{self.y(b):.1f}" for a, b in points)
        self.add(f'<polyline fill="none" stroke="{colour}" stroke-width="{width}" points="{coords}"/>')

    def legend(self, entries):
        x = LEFT + 10
        for text, colour in entries:
            self.add(f'<text x="{x}" y="{TOP - 10}" fill="{colour}">{text}</text>')
            x += 24 + 7 * len(text)

    def svg(self):
        return "\n".join(self.parts + ["</svg>"]) + "\n"


def bias_picture():
    """Relative error of the converged output of a constant 100, factors
    10^-5 .. 10^-0.5 in steps of 10^(1/8), and the bound."""
    floor = 1e-9
    plot = Plot((1e-5, 1), (floor, 1e-2), True, True)
    plot.ticks(
        [(10.0**k, f"1e{k}" if k else "1") for k in range(-5, 1)],
        [(10.0**k, f"1e{k}") for k in range(-9, -1)],
        "factor a (float)",
        "|converged output / 100 - 1|",
    )
    bound = [(a, numerics.bias_bound(a)) for a in (10 ** (-5 + k / 40) for k in range(0, 189))]
    plot.line(bound, RED)
    plot.line([(a, 2.0**-25 / a) for a, _ in bound if 2.0**-25 / a > floor], GREY, 1)
    for k in range(0, 37):
        a = float(numpy.float32(10 ** (-5 + k / 8)))
        err = abs(numerics.converged(100, a) / 100 - 1)
        if err == 0:
            plot.add(f'<circle cx="{plot.x(a):.1f}" cy="{plot.y(floor):.1f}" r="3.5" fill="white" stroke="{BLUE}"/>')
        else:
            plot.add(f'<circle cx="{plot.x(a):.1f}" cy="{plot.y(err):.1f}" r="3.5" fill="{BLUE}"/>')
    plot.legend([("measured (open: exact)", BLUE), ("bound", RED), ("2^-25 / a: keep alone", GREY)])
    return plot.svg()


def ulps_picture():
    """Float ulps from the library's output to the float64 EMA, fixed factor,
    along the 10^6-element walk: the largest in each run of 1000 elements.
    16777 * 2^-24 is 0.001 rounded so that keep is exact."""
    length, bucket = 10**6, 1000
    walk = numerics.random_walk(length)
    plot = Plot((0, length), (0.5, 1000), False, True)
    plot.ticks(
        [(k * 200000, f"{k * 200000:,}") for k in range(6)],
        [(0.5, "0"), (1, "1"), (10, "10"), (100, "100"), (1000, "1000")],
        "element",
        "ulps to float64 EMA (largest per 1000)",
    )
    entries = []
    for label, a, colour in [
        ("a = 0.1", 0.1, GREEN),
        ("a = 2/201", 2 / 201, BLUE),
        ("a = 0.001", 0.001, RED),
        ("a = 16777 * 2^-24", 16777 * 2.0**-24, GREY),
    ]:
        d = numerics.ulps(numerics.smooth(walk, numpy.full(length, a, numpy.float32)), numerics.ema64(walk, a))
        peaks = d.reshape(-1, bucket).max(axis=1)
        plot.line([(i * bucket + bucket / 2, max(float(p), 0.5)) for i, p in enumerate(peaks)], colour, 1)
        entries.append((f"{label} (largest {d.max()})", colour))
    plot.legend(entries)
    return plot.svg()


def write_or_check(argv, pictures, script):
    """Writes each (file name, drawing function) picture into the folder in
    argv (docs/ by default), or with --check says which are out of date."""
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    folder = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    stale = []
    for name, draw in pictures:
        path = os.path.join(folder, name)
        text = draw()
        if check:
            try:
                with open(path, encoding="utf-8", newline="") as f:
                    current = f.read() == text
            except FileNotFoundError:
                current = False
            if not current:
                stale.append(path)
        else:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
    if stale:
        print(
            "out of date: " + ", ".join(stale) + "\nregenerate with: TRELVANE_LIBRARY=build/default/"
            f'libTrelvane.so "$(cmake -P cmake/python.cmake)" docs/numerics/{script}',
            file=sys.stderr,
        )
        return 1
    return 0


def main(argv):
    return write_or_check(argv, [("numerics-bias.svg", bias_picture), ("numerics-ulps.svg", ulps_picture)], "draw.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
