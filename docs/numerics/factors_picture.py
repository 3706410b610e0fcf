"""Draws docs/factors.svg, the README's time-decayed example, from the
library's own output:

    an irregular tick series (bursts of quotes, quiet spells), smoothed with
    factors(times, '5min') and, for comparison, with one fixed factor per
    tick whose halflife is 5 minutes at the average tick rate

    TRELVANE_LIBRARY=build/default/libTrelvane.so "$(cmake -P cmake/python.cmake)" \
        docs/numerics/factors_picture.py [--check] [DIR]

writes factors.svg into DIR (default docs/), or with --check compares it
with the file in DIR and fails when it is out of date. numpy, pandas and the
library; the ticks come from Python's seeded random, so the bytes are the
same on every run.
"""

import math
import random
import sys

import pandas

import draw  # the SVG plot of the numerics pictures, and numerics' import of trelvane
import trelvane

HALFLIFE_MINUTES = 5


START = pandas.Timestamp("2024-01-02 09:00")


def ticks():
    """Two hours of quotes from 09:00: bursts (4 s apart on average) and
    quiet spells (80 s) by turns of 15 minutes, a random walk whose steps
    grow with the time between quotes, and a jump of 1.5 at 10:00. Python's
    random() and basic operations only: the same ticks on every machine."""
    rng = random.Random(16)
    seconds, price, rows = 0.0, 100.0, []
    while seconds < 7200:
        mean = 4.0 if int(seconds // 900) % 2 == 0 else 80.0
        gap = 2 * mean * rng.random()
        jump = 1.5 if seconds < 3600 <= seconds + gap else 0.0
        seconds += gap
        price += (rng.random() - 0.5) * 0.04 * math.sqrt(gap) + jump
        rows.append((round(seconds * 1000), price))
    index = pandas.DatetimeIndex([START + pandas.Timedelta(ms, "ms") for ms, _ in rows])
    return pandas.Series([p for _, p in rows], index=index, dtype="float32")


def picture():
    price = ticks()
    decayed = trelvane.smooth(price, trelvane.factors(price.index, f"{HALFLIFE_MINUTES}min"))
    per_tick = len(price) / (120 / HALFLIFE_MINUTES)  # quotes in 5 minutes, on average
    alpha = pandas.Series(trelvane.factor(halflife=per_tick), index=price.index, dtype="float32")
    fixed = trelvane.smooth(price, alpha)
    minutes = ((price.index - START) / pandas.Timedelta(minutes=1)).to_numpy()
    low, high = math.floor(float(price.min())) - 0.5, math.ceil(float(price.max())) + 0.5
    plot = draw.Plot((0, 120), (low, high), False, False)
    plot.ticks(
        [(m, f"{9 + m // 60}:{m % 60:02d}") for m in range(0, 121, 15)],
        [(v, f"{v:g}") for v in range(int(low) + 1, int(high) + 1)],
        "time (quotes busy and quiet by turns of 15 minutes)",
        "price",
    )
    for m, p in zip(minutes, price.to_numpy()):
        plot.add(f'<circle cx="{plot.x(m):.1f}" cy="{plot.y(p):.1f}" r="1.6" fill="{draw.GREY}"/>')
    plot.line(list(zip(minutes, fixed.to_numpy())), draw.BLUE)
    plot.line(list(zip(minutes, decayed.to_numpy())), draw.RED, 2)
    plot.legend(
        [
            (f"{len(price)} quotes", draw.GREY),
            (f"factors(times, '{HALFLIFE_MINUTES}min')", draw.RED),
            (f"factor(halflife={per_tick:.1f}) per quote", draw.BLUE),
        ]
    )
    return plot.svg()


def main(argv):
    return draw.write_or_check(argv, [("factors.svg", picture)], "factors_picture.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
