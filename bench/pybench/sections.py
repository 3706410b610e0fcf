"""The sections of the benchmark, each a table: calls, fixed, rows and
time-major (many), scaling, handoff, frame, bandwidth, missing."""

import concurrent.futures

import numba
import numpy
import pandas
import trelvane

from .engine import engine_threads, rules_smooth
from .loops import columns_prange, columns_time_outer, numba_1d, peers, rows_prange, rows_series_outer
from .shapes import CORES, FACTOR, MISSING_CELLS, SCALING, SHAPES, TINY, WORKERS, cell, data, drop_data, same_bits
from .timer import measure, quietly
from .verdicts import RESULTS


def calls():
    print("One call, a new array out:")
    print()
    print("| elements | trelvane.smooth µs | numba µs | pandas ewm µs | smooth / numba (target ≤ 0.8) |")
    print("|---:|---:|---:|---:|---:|")
    for n in (1, 100):
        series, alpha = data(n, n)
        frame = pandas.Series(series)
        mine = measure(lambda: trelvane.smooth(series, alpha), 0.05).median
        peer = measure(lambda: numba_1d(series, alpha), 0.05).median
        ewm = measure(lambda: frame.ewm(alpha=FACTOR, adjust=False).mean(), 0.05).median
        RESULTS[f"call {n}"] = mine / peer
        print(f"| {n} | {mine * 1e6:.2f} | {peer * 1e6:.2f} | {ewm * 1e6:.1f} | {mine / peer:.2f} |")


def fixed():
    print("One factor for every element, smooth(x, 0.1), against an array of that factor:")
    print()
    print(
        "| elements | smooth(x, a) µs | smooth(x, 0.1) µs | the rules' smooth(x, 0.1) µs | "
        "(x, 0.1) / (x, a) | rules / native |"
    )
    print("|---:|---:|---:|---:|---:|---:|")
    rules = rules_smooth()
    for n in (1, 100):
        series, _ = data(n, n)
        alpha = numpy.full(n, FACTOR, numpy.float32)
        want = trelvane.smooth(series, alpha)
        assert same_bits(trelvane.smooth(series, FACTOR), want)
        array = measure(lambda: trelvane.smooth(series, alpha), 0.05).median
        one = measure(lambda: trelvane.smooth(series, FACTOR), 0.05).median
        if rules is not None:
            assert same_bits(rules(series, FACTOR), want)
            slow = measure(lambda: rules(series, FACTOR), 0.05).median
            tail = f"{slow * 1e6:.1f} | {one / array:.2f} | {slow / one:.0f} |"
        else:
            tail = f"- | {one / array:.2f} | - |"
        print(f"| {n} | {array * 1e6:.2f} | {one * 1e6:.2f} | {tail}")


MANY = {}  # (layout, count, length, out given) -> {variant: Timing}


def many_cell(layout, count, length, given, retries=None):
    series, alpha, axis = cell(layout, count, length)
    parallel, serial = peers(layout, count)
    out = numpy.empty_like(series)
    if given:

        def mine(**kw):
            return lambda: trelvane.smooth(series, alpha, out, axis=axis, **kw)

        def peer(fn):
            return lambda: fn(series, alpha, out)

    else:

        def mine(**kw):
            return lambda: trelvane.smooth(series, alpha, axis=axis, **kw)

        def peer(fn):
            return lambda: fn(series, alpha, numpy.empty_like(series))

    def run():
        t = {"default": measure(mine()), "workers=1": measure(mine(workers=1)), "prange": measure(peer(parallel))}
        for name, fn in serial.items():
            t[name] = measure(peer(fn))
        return t

    t, t["others"] = quietly(run, retries)
    MANY[(layout, count, length, given)] = t
    return t


def many(layout):
    print(
        f"Many series, {layout}"
        + (" (axis=-1 of S × L)" if layout == "rows" else " (axis=0 of L × S)")
        + ", Melem/s (medians); threads: the engine's for the default call; "
        "serial: the faster of numba's two loop orders counts; ~: the slowest sample took over "
        "twice the fastest; others: the cores other processes kept busy meanwhile; ratios of times:"
    )
    print()
    print(
        "| layout | S × L | out | threads | default | workers=1 | numba prange | "
        "serial, series outer | serial, time outer | default / prange | default / workers=1 | "
        "workers=1 / serial | others |"
    )
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for count, length in SHAPES:
        shape = (count, length) if layout == "rows" else (length, count)
        threads = engine_threads(shape, -1 if layout == "rows" else 0)
        for given in (True, False):
            t = many_cell(layout, count, length, given)
            size = count * length
            rate = {
                k: f"{size / v.median / 1e6:.0f}" + ("~" if v.high > 2 * v.low else "")
                for k, v in t.items()
                if k != "others"
            }
            best = min(t["series outer"].median, t["time outer"].median)
            ratios = (
                t["prange"].median / t["default"].median,
                t["workers=1"].median / t["default"].median,
                best / t["workers=1"].median,
            )
            RESULTS[("cell", layout, count, length, given)] = ratios
            print(
                f"| {layout} | {count} × {length} | {'given' if given else 'new'} | {threads} | "
                f"{rate['default']} | {rate['workers=1']} | {rate['prange']} | "
                f"{rate['series outer']} | {rate['time outer']} | "
                f"{ratios[0]:.2f} | {ratios[1]:.2f} | {ratios[2]:.2f} | {t['others']} |"
            )
        if count * length > 4 * 10**6:
            drop_data()  # the 16 M cells' arrays are large


def on_threads(series, alpha, out, w):
    """Seconds a call of smooth(workers=w) and of numba prange on w threads
    (rows, out given), with the cores other processes kept busy meanwhile."""
    full = numba.get_num_threads()

    def run():
        mine = measure(lambda: trelvane.smooth(series, alpha, out, workers=w)).median
        numba.set_num_threads(min(w, full))
        try:
            return mine, measure(lambda: rows_prange(series, alpha, out)).median
        finally:
            numba.set_num_threads(full)

    return quietly(run)


def scaling():
    count, length = SCALING
    series, alpha, axis = cell("rows", count, length)
    out = numpy.empty_like(series)
    size = series.size
    serial = measure(lambda: rows_series_outer(series, alpha, out)).median
    print(
        f"Threads on {count} × {length} rows, out given, Melem/s; numba prange with "
        f"numba.set_num_threads(workers), against its serial loop ({size / serial / 1e6:.0f} Melem/s):"
    )
    print()
    print("| workers | engine threads | smooth | × workers=1 | numba prange | × numba serial | others |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    one = None
    for w in WORKERS:
        (mine, peer), others = on_threads(series, alpha, out, w)
        one = one or mine
        RESULTS[("scaling", w)] = one / mine
        print(
            f"| {w} | {engine_threads(series.shape, -1, w)} | {size / mine / 1e6:.0f} | "
            f"{one / mine:.2f} | {size / peer / 1e6:.0f} | {serial / peer:.2f} | {others} |"
        )


def smallest_threaded(threads, layout):
    """The smallest cell (powers of two, up to 2^22 elements) on which the
    engine uses threads."""
    for length in (2**k for k in range(4, 19 if layout == "rows" else 15)):
        if layout == "rows":
            shape, axis, key = (threads, length), -1, ("rows", threads, length)
        else:
            shape, axis, key = (length, 16 * threads), 0, ("time-major", 16 * threads, length)
        got = engine_threads(shape, axis, threads)
        if got == "-":
            return None
        if got >= threads:
            return key
    return None


def handoff_cell(layout, count, length, workers):
    series, alpha, axis = cell(layout, count, length)
    out = numpy.empty_like(series)
    if layout == "rows":
        parallel, serial = rows_prange, rows_series_outer
    else:
        width = max(1, count // workers)
        parallel, serial = (lambda x, a, o: columns_prange(x, a, o, width)), columns_time_outer
    parallel(series, alpha, out)
    serial(series, alpha, out)
    return {
        "threaded": measure(lambda: trelvane.smooth(series, alpha, out, axis=axis, workers=workers)),
        "workers=1": measure(lambda: trelvane.smooth(series, alpha, out, axis=axis, workers=1)),
        "prange": measure(lambda: parallel(series, alpha, out)),
        "serial": measure(lambda: serial(series, alpha, out)),
    }


def handoff():
    cells = list(TINY)
    for layout in ("rows", "time-major"):
        found = smallest_threaded(CORES, layout)
        if found and found not in cells:
            cells.append(found)
    n = CORES
    print(
        f"Threaded calls over tiny blocks, out given, µs a call (medians): smooth(workers={n}) and numba "
        f"prange on {n} threads (rows: a series a thread; time-major: a block of 16 series a thread); "
        f"threads: the engine's for workers={n} (cells below the first three: the smallest, in "
        f"powers of two, it threads on {n}); beyond a split: a call's µs less a {n}th of its serial "
        f"µs (workers=1, numba serial):"
    )
    print()
    print(
        f"| layout | S × L | threads | smooth workers={n} | workers=1 | numba prange | numba serial | "
        f"smooth beyond a split | prange beyond a split | workers={n} / prange | others |"
    )
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for layout, count, length in cells:
        shape = (count, length) if layout == "rows" else (length, count)
        threads = engine_threads(shape, -1 if layout == "rows" else 0, n)
        timings, others = quietly(lambda: handoff_cell(layout, count, length, n))
        t = {k: v.median * 1e6 for k, v in timings.items()}
        ratio = t["threaded"] / t["prange"]
        RESULTS[("handoff", layout, count, length)] = (threads, ratio, t)
        print(
            f"| {layout} | {count} × {length} | {threads} | {t['threaded']:.1f} | {t['workers=1']:.1f} | "
            f"{t['prange']:.1f} | {t['serial']:.1f} | {t['threaded'] - t['workers=1'] / n:.1f} | "
            f"{t['prange'] - t['serial'] / n:.1f} | {ratio:.2f} | {others} |"
        )


def frame():
    series, alpha = data((200, 1000))
    df = pandas.DataFrame(series.T.copy())
    factors = pandas.DataFrame(alpha.T.copy())
    mine = measure(lambda: trelvane.smooth(df, factors), 0.2).median
    ewm = measure(lambda: df.ewm(alpha=FACTOR, adjust=False).mean(), 0.2).median
    print("| DataFrame 1000 × 200 float32 | trelvane.smooth ms | pandas ewm ms | " "ewm / smooth (target ≥ 5) |")
    print("|---|---:|---:|---:|")
    print(f"| | {mine * 1e3:.2f} | {ewm * 1e3:.2f} | {ewm / mine:.1f} |")


def bandwidth():
    """The machine's bandwidth as numpy.add on every core moves it (numpy
    releases the GIL): two float32 streams in, one out, 12 bytes an element."""
    n = 1 << 27
    x, y, out = numpy.ones(n, numpy.float32), numpy.ones(n, numpy.float32), numpy.empty(n, numpy.float32)
    parts = [slice(n * k // CORES, n * (k + 1) // CORES) for k in range(CORES)]
    with concurrent.futures.ThreadPoolExecutor(CORES) as pool:

        def add():
            list(pool.map(lambda p: numpy.add(x[p], y[p], out=out[p]), parts))

        copy = measure(add, 0.3).median
    series, alpha, result = x.reshape(4096, -1), y.reshape(4096, -1), out.reshape(4096, -1)
    mine = measure(lambda: trelvane.smooth(series, alpha, result, axis=0), 0.3).median
    rows = measure(
        lambda: trelvane.smooth(series.reshape(-1, 4096), alpha.reshape(-1, 4096), result.reshape(-1, 4096)), 0.3
    ).median
    print("| 2^27 elements, all cores, 12 bytes an element | GB/s | vs the bandwidth |")
    print("|---|---:|---:|")
    print(f"| memory bandwidth (numpy.add on {CORES} threads, out given) | {12 * n / copy / 1e9:.1f} | " f"1.00 |")
    print(f"| smooth, time-major 4096 × 32768, axis=0, out given | {12 * n / mine / 1e9:.1f} | " f"{copy / mine:.2f} |")
    print(f"| smooth, rows 32768 × 4096, out given | {12 * n / rows / 1e9:.1f} | {copy / rows:.2f} |")


def missing():
    print(
        "skipna=True against the plain call on the same cell (out given): with no NaN, and with "
        "10% of the elements NaN at random:"
    )
    print()
    print(
        "| cell | workers | plain ms | skipna, no NaN ms | / plain (target ≤ 1.2) | "
        "skipna, 10% NaN ms | / plain (target ≤ 1.5) |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|")
    for layout, count, length in MISSING_CELLS:
        if layout == "1-D":
            series, alpha = data(length, 3)
            axis = -1
        else:
            series, alpha, axis = cell(layout, count, length)
        gaps = series.copy()
        gaps[numpy.random.default_rng(4).random(series.shape) < 0.1] = numpy.nan
        out = numpy.empty_like(series)
        for workers in (1,) if layout == "1-D" else (1, None):

            def call(x, skipna):
                return lambda: trelvane.smooth(x, alpha, out, axis=axis, workers=workers, skipna=skipna)

            plain, _ = quietly(lambda: measure(call(series, False)).median)
            clean, _ = quietly(lambda: measure(call(series, True)).median)
            holed, _ = quietly(lambda: measure(call(gaps, True)).median)
            name = f"{layout} {length}" if layout == "1-D" else f"{layout} {count} × {length}"
            RESULTS[("missing", name, workers)] = (clean / plain, holed / plain)
            print(
                f"| {name} | {workers or 'default'} | {plain * 1e3:.2f} | {clean * 1e3:.2f} | "
                f"{clean / plain:.2f} | {holed * 1e3:.2f} | {holed / plain:.2f} |"
            )
    drop_data()
