"""The engine's table: every cell in both layouts, out given, with each
kernel set at the default threads and at workers=1, numba's prange and
serial loops, and numpy.add on the same block on one thread and in a
numba prange over all of them (the roofs: it moves the same 12 bytes an
element with no chain of operations). Where the roof of all threads is
under 1.5 times prange, prange already runs near what memory allows, and
1.5 times prange is out of reach on that cell."""

import numpy
import trelvane

from .engine import engine_threads, kernel_sets, kernels
from .loops import add_prange, peers
from .shapes import SHAPES, cell, drop_data, same_bits
from .timer import measure, quietly
from .verdicts import RESULTS

LAYOUTS = ("rows", "time-major")


def table_cell(layout, count, length, sets):
    """{name: Timing} for one cell, out given, and whether every kernel set
    gave the bits of the set in use."""
    series, alpha, axis = cell(layout, count, length)
    parallel, serial = peers(layout, count)
    out = numpy.empty_like(series)
    want = trelvane.smooth(series, alpha, axis=axis)
    same = True
    for name in sets:
        with kernels(name):
            same &= same_bits(trelvane.smooth(series, alpha, axis=axis), want)
            same &= same_bits(trelvane.smooth(series, alpha, axis=axis, workers=1), want)

    def run():
        t = {}
        for name in sets:
            with kernels(name):
                t[name, "default"] = measure(lambda: trelvane.smooth(series, alpha, out, axis=axis))
                t[name, "workers=1"] = measure(lambda: trelvane.smooth(series, alpha, out, axis=axis, workers=1))
        t["prange"] = measure(lambda: parallel(series, alpha, out))
        for order, fn in serial.items():
            t[order] = measure(lambda: fn(series, alpha, out))
        t["roof"] = measure(lambda: numpy.add(series, alpha, out=out))
        t["roof all"] = measure(lambda: add_prange(flat_x, flat_a, flat_o))
        return t

    flat_x, flat_a, flat_o = series.reshape(-1), alpha.reshape(-1), out.reshape(-1)
    add_prange(flat_x, flat_a, flat_o)  # compiled out of the timings

    t, others = quietly(run)
    return t, others, same


def engine_table():
    sets = kernel_sets()
    print(
        "The engine, every cell in both layouts, out given, Melem/s (medians); kernel sets side by "
        f"side ({', '.join(sets)}; the first is the one the engine chose); threads: the engine's for "
        "the default call; serial: the faster of numba's two loop orders; roof: numpy.add(x, alpha, "
        "out=out) on the same block, one thread, and roof all: the same add in a numba prange "
        "on all threads (its ratio to prange: the most any smooth can gain on prange where memory "
        "bounds both); ~: the slowest sample took over twice the fastest; "
        "bits: every kernel set gave the same bits; ratios of times, for the first kernel set:"
    )
    print()
    head = ["layout", "S × L", "threads"]
    head += [f"{name} {variant}".lstrip("- ") for name in sets for variant in ("default", "workers=1")]
    head += [
        "numba prange",
        "numba serial",
        "roof (1 thread)",
        "roof all",
        "roof all / prange",
        "default / prange",
        "default / workers=1",
        "workers=1 / serial",
        "workers=1 / roof",
        "bits",
        "others",
    ]
    print("| " + " | ".join(head) + " |")
    print("|---|---|" + "---:|" * (len(head) - 2))
    first = sets[0]
    for layout in LAYOUTS:
        for count, length in SHAPES:
            shape = (count, length) if layout == "rows" else (length, count)
            threads = engine_threads(shape, -1 if layout == "rows" else 0)
            t, others, same = table_cell(layout, count, length, sets)
            size = count * length

            def rate(v):
                return f"{size / v.median / 1e6:.0f}" + ("~" if v.high > 2 * v.low else "")

            serial = min((t["series outer"], t["time outer"]), key=lambda v: v.median)
            default, one = t[first, "default"].median, t[first, "workers=1"].median
            ratios = (t["prange"].median / default, one / default, serial.median / one)
            RESULTS.setdefault(("cell", layout, count, length, True), ratios)
            RESULTS[("roof", layout, count, length)] = t["prange"].median / t["roof all"].median
            row = [layout, f"{count} × {length}", str(threads)]
            row += [rate(t[name, variant]) for name in sets for variant in ("default", "workers=1")]
            row += [
                rate(t["prange"]),
                rate(serial),
                rate(t["roof"]),
                rate(t["roof all"]),
                f"{t['prange'].median / t['roof all'].median:.2f}",
            ]
            row += [f"{r:.2f}" for r in ratios] + [
                f"{t['roof'].median / one:.2f}",
                "same" if same else "DIFFER",
                others,
            ]
            print("| " + " | ".join(row) + " |")
            if size > 4 * 10**6:
                drop_data()  # the 16 M cells' arrays are large
