"""Benchmark of the Python package against the tools a Python user would
pick instead, side by side in one run; prints markdown tables of medians
and their ratios, and at the end the targets, each met or missed.

  numba      @njit loops doing exactly the float32/double operations of the
             library (they give the library's bits: checked here first, which
             also keeps their compiling out of the timings):
               prange   rows: prange over the series; time-major: blocks of
                        series over prange, each block stepping time outside
                        and its series inside
               serial   both loop orders (series outside and time inside;
                        time outside and series inside): the faster counts
  pandas     ewm(alpha=..., adjust=False).mean(), a fixed factor (pandas
             computes in float64)
  workers=1  smooth() on one thread

Sections (--only NAME,NAME,...; all by default):
  calls      one call of 1 and 100 elements against numba
  fixed      the same with one factor, smooth(x, 0.1)
  rows       S series of L in rows (axis=-1 of S x L), out given and a new array
  timemajor  the same time-major (axis=0 of L x S)
  scaling    workers = 1, 2, 4, 8, 15 on 256 x 4096 rows
  handoff    threaded calls over tiny blocks, in microseconds a call
  causes     where a threaded call's time goes: the hand-off against the
             number of threads, context switches a call (perf stat), and
             what a block moving between cores costs (numba, rotated)
  frame      a DataFrame of 1000 x 200
  bandwidth  numpy.add on a thread per core against large calls
--busy N: after the quiet sections, N processes spin for the duration of
  a second pass over the rows and time-major cells (out given); the quiet
  and busy figures side by side.
--wait: first wait until other processes leave the machine quiet.

"others" beside a figure: the cores that other processes kept busy while
it was measured (from /proc/stat, less this process's own time); a figure
that others disturbed (0.2 cores or more) is measured again, up to
--retries times, and says how many runs it took.

    PYTHONPATH=build/default/python-stage /usr/bin/python3 bench/python_bench.py
    PYTHONPATH=build/default/python-stage /usr/bin/python3 bench/python_bench.py --only rows,timemajor --busy 2
    (TRELVANE_LIBRARY=build/default/libTrelvane.so: the ctypes engine)

Run it on a quiet machine: numba's OpenMP threads lose most of their speed
as soon as one core is busy. The load average is printed at the start and
the end.
"""

import argparse
import concurrent.futures
import importlib
import math
import os
import resource
import statistics
import subprocess
import sys
import textwrap
import time

import numba
import numpy
import pandas
import trelvane

FACTOR = 0.1
REPEATS = 7
SECONDS = 0.1  # a sample's length, about
SHAPES = ((16, 10**6), (256, 4096), (4096, 256), (100000, 16))
ONE_M = ((256, 4096), (4096, 256), (100000, 16))  # the cells of about a million elements
SCALING = (256, 4096)
WORKERS = (1, 2, 4, 8, 15)
TINY = (("rows", 15, 16), ("rows", 15, 64), ("time-major", 240, 16))
SECTIONS = ("calls", "fixed", "rows", "timemajor", "scaling", "handoff", "causes", "frame",
            "bandwidth", "missing")
MISSING_CELLS = (("1-D", 1, 10**6), ("1-D", 1, 10**7)) + tuple(("time-major", c, n) for c, n in SHAPES)

CORES = len(os.sched_getaffinity(0))
RESULTS = {}  # name -> figure, for the targets


# ---------------------------------------------------------------- timing

class Timing:
    """Seconds a call: the median of the samples, and their extremes."""

    def __init__(self, samples):
        self.median = statistics.median(samples)
        self.low, self.high = min(samples), max(samples)


def measure(fn, seconds=None, repeats=None):
    """REPEATS samples of about seconds each, after finding how many calls
    fill one (which also warms the call up)."""
    seconds = SECONDS if seconds is None else seconds
    repeats = REPEATS if repeats is None else repeats

    def run(number):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        return time.perf_counter() - start

    run(1)
    number = 1
    while True:
        spent = run(number)
        if spent >= 0.01 or number >= 10**6:
            break
        number *= 10
    number = max(1, int(number * seconds / spent))
    return Timing([run(number) / number for _ in range(repeats)])


def load():
    out = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    return out or "load average: %.2f, %.2f, %.2f" % os.getloadavg()


TICK = os.sysconf("SC_CLK_TCK")


class Others:
    """The cores that other processes kept busy from its start to read():
    the machine's busy time in /proc/stat less this process's (and its
    waited-for children's), and the hypervisor's steal. The load average
    counts this benchmark's own threads; this does not."""

    def __init__(self):
        self.start = self.now()

    @staticmethod
    def now():
        with open("/proc/stat") as f:
            user, nice, system, idle, iowait, irq, softirq, steal = (
                int(v) for v in f.readline().split()[1:9])
        me = resource.getrusage(resource.RUSAGE_SELF)
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        own = me.ru_utime + me.ru_stime + children.ru_utime + children.ru_stime
        return time.perf_counter(), (user + nice + system + irq + softirq) / TICK, steal / TICK, own

    def read(self):
        (t, busy, steal, own), (t0, busy0, steal0, own0) = self.now(), self.start
        wall = max(t - t0, 1e-9)
        return max(0.0, busy - busy0 - (own - own0)) / wall, (steal - steal0) / wall

    def text(self):
        others, steal = self.read()
        return f"{others:.2f}" + (f" (steal {steal:.2f})" if steal >= 0.05 else "")


RETRIES = 2  # times a figure is measured again when others disturbed it
NOISY = 0.2  # cores busy with other processes that disturb a figure


def quietly(fn, retries=None):
    """fn()'s result and the cores other processes kept busy meanwhile (as
    text); fn runs again, up to RETRIES times, while those were NOISY or more."""
    retries = RETRIES if retries is None else retries
    for attempt in range(retries + 1):
        watch = Others()
        result = fn()
        if watch.read()[0] < NOISY:
            break
    return result, watch.text() + (f" ({attempt + 1} runs)" if attempt else "")


def wait_quiet(limit, most=3600):
    """Waits (at most most seconds) until other processes keep fewer than
    limit cores busy over 10 s and the load average is below 1.5."""
    started = time.perf_counter()
    while time.perf_counter() - started < most:
        watch = Others()
        time.sleep(10)
        if watch.read()[0] < limit and os.getloadavg()[0] < 1.5:
            break
    return time.perf_counter() - started


# ---------------------------------------------------------------- numba

@numba.njit(cache=False)
def _row(x, a, out):
    n = x.shape[0]
    if n == 0:
        return
    r = numpy.float64(x[0])
    out[0] = numpy.float32(r)
    for i in range(1, n):
        keep = numpy.float32(numpy.float32(1) - a[i])
        take = numpy.float32(a[i] * x[i])
        r = r * numpy.float64(keep)
        r = r + numpy.float64(take)
        out[i] = numpy.float32(r)


@numba.njit(cache=False)
def numba_1d(x, a):
    out = numpy.empty_like(x)
    _row(x, a, out)
    return out


@numba.njit(cache=False)
def rows_series_outer(x, a, out):
    for s in range(x.shape[0]):
        _row(x[s], a[s], out[s])


@numba.njit(cache=False)
def rows_time_outer(x, a, out):
    count, length = x.shape
    if length == 0:
        return
    r = numpy.empty(count, numpy.float64)
    for s in range(count):
        r[s] = numpy.float64(x[s, 0])
        out[s, 0] = numpy.float32(r[s])
    for t in range(1, length):
        for s in range(count):
            keep = numpy.float32(numpy.float32(1) - a[s, t])
            take = numpy.float32(a[s, t] * x[s, t])
            v = r[s] * numpy.float64(keep)
            v = v + numpy.float64(take)
            r[s] = v
            out[s, t] = numpy.float32(v)


@numba.njit(parallel=True, cache=False)
def rows_prange(x, a, out):
    for s in numba.prange(x.shape[0]):
        _row(x[s], a[s], out[s])


@numba.njit(parallel=True, cache=False)
def rows_prange_rotated(x, a, out, parts, shift):
    """Rows in parts equal parts, part k to prange index (k + shift) % parts:
    with a static schedule and parts threads, shift moves every part to
    another thread."""
    count = x.shape[0]
    for i in numba.prange(parts):
        k = (i + shift) % parts
        for s in range(count * k // parts, count * (k + 1) // parts):
            _row(x[s], a[s], out[s])


@numba.njit(cache=False)
def _columns(x, a, out, first, last):
    """Time-major: columns first..last stepped together, row by row."""
    n = last - first
    if x.shape[0] == 0 or n <= 0:
        return
    r = numpy.empty(n, numpy.float64)
    for j in range(n):
        r[j] = numpy.float64(x[0, first + j])
        out[0, first + j] = numpy.float32(r[j])
    for t in range(1, x.shape[0]):
        for j in range(n):
            keep = numpy.float32(numpy.float32(1) - a[t, first + j])
            take = numpy.float32(a[t, first + j] * x[t, first + j])
            v = r[j] * numpy.float64(keep)
            v = v + numpy.float64(take)
            r[j] = v
            out[t, first + j] = numpy.float32(v)


@numba.njit(cache=False)
def columns_time_outer(x, a, out):
    _columns(x, a, out, 0, x.shape[1])


@numba.njit(cache=False)
def columns_series_outer(x, a, out):
    for s in range(x.shape[1]):
        _row(x[:, s], a[:, s], out[:, s])


@numba.njit(parallel=True, cache=False)
def columns_prange(x, a, out, width):
    blocks = (x.shape[1] + width - 1) // width
    for b in numba.prange(blocks):
        _columns(x, a, out, b * width, min(x.shape[1], (b + 1) * width))


def block_width(count):
    """Series a numba time-major block: 16 (a cache line) times k, k the
    groups of 16 over four blocks a thread, from 1 to 32 (the fastest of
    widths 16 to 512 on these shapes, quiet)."""
    groups = (count + 15) // 16
    return 16 * max(1, min(32, groups // (4 * numba.get_num_threads())))


# ---------------------------------------------------------------- the engine

def engine_module():
    for name in ("_native",):
        module = getattr(trelvane, name, None)
        if module is not None and hasattr(module, "run"):
            return module
    try:
        return importlib.import_module("trelvane._engine")
    except ImportError:
        return None


ENGINE = engine_module()


def engine_threads(shape, axis, workers=None):
    """The threads the engine gives a C-ordered call of shape ('-': unknown)."""
    ask = getattr(ENGINE, "_threads", None)
    if ask is None or getattr(trelvane, "engine", "native") != "native":
        return "-"
    return ask(tuple(shape), axis, workers)


# ---------------------------------------------------------------- data

_DATA = {}


def data(shape, seed=0):
    key = (shape, seed)
    if key not in _DATA:
        rng = numpy.random.default_rng(seed)
        series = (100 + rng.standard_normal(shape).cumsum(axis=-1)).astype(numpy.float32)
        _DATA[key] = series, rng.uniform(0, 1, shape).astype(numpy.float32)
    return _DATA[key]


def cell(layout, count, length):
    """The arrays and axis of count series of length: rows (count x length,
    axis -1) or time-major (length x count, axis 0)."""
    key = (layout, count, length)
    if key not in _DATA:
        series, alpha = data((count, length))
        if layout == "time-major":
            series, alpha = numpy.ascontiguousarray(series.T), numpy.ascontiguousarray(alpha.T)
        _DATA[key] = series, alpha
    series, alpha = _DATA[key]
    return series, alpha, -1 if layout == "rows" else 0


def drop_data():
    _DATA.clear()


def same_bits(x, y):
    return numpy.array_equal(numpy.ascontiguousarray(x).view(numpy.uint32),
                             numpy.ascontiguousarray(y).view(numpy.uint32))


def peers(layout, count):
    """numba's loops for a layout: (prange(x, a, out), {order: serial(x, a, out)})."""
    if layout == "rows":
        return rows_prange, {"series outer": rows_series_outer, "time outer": rows_time_outer}
    width = block_width(count)
    return ((lambda x, a, out: columns_prange(x, a, out, width)),
            {"series outer": columns_series_outer, "time outer": columns_time_outer})


def check_bits(cells):
    """Every numba loop gives the library's bits on every cell (and is
    compiled for it here, out of the timings)."""
    failed = []
    for layout, count, length in cells:
        series, alpha, axis = cell(layout, count, length)
        want = trelvane.smooth(series, alpha, axis=axis)
        if not same_bits(trelvane.smooth(series, alpha, axis=axis, workers=1), want):
            failed.append(f"workers=1 {layout} {count} x {length}")
        parallel, serial = peers(layout, count)
        for name, fn in [("prange", parallel)] + list(serial.items()):
            out = numpy.empty_like(series)
            fn(series, alpha, out)
            if not same_bits(out, want):
                failed.append(f"numba {name} {layout} {count} x {length}")
    for n in (1, 100):
        series, alpha = data(n, n)
        if not same_bits(numba_1d(series, alpha), trelvane.smooth(series, alpha)):
            failed.append(f"numba 1-D {n}")
    return failed


# ---------------------------------------------------------------- sections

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


def rules_smooth():
    """The argument rules' own smooth (the Python path), if the package has one."""
    for name in ("_rules", "rules"):
        module = getattr(trelvane, name, None)
        if module is None:
            try:
                module = importlib.import_module(f"trelvane.{name}")
            except ImportError:
                continue
        if hasattr(module, "smooth") and module.smooth is not trelvane.smooth:
            return module.smooth
    return None


def fixed():
    print("One factor for every element, smooth(x, 0.1), against an array of that factor:")
    print()
    print("| elements | smooth(x, a) µs | smooth(x, 0.1) µs | the rules' smooth(x, 0.1) µs | "
          "(x, 0.1) / (x, a) | rules / native |")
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
        t = {"default": measure(mine()), "workers=1": measure(mine(workers=1)),
             "prange": measure(peer(parallel))}
        for name, fn in serial.items():
            t[name] = measure(peer(fn))
        return t

    t, t["others"] = quietly(run, retries)
    MANY[(layout, count, length, given)] = t
    return t


def many(layout):
    print(f"Many series, {layout}" + (" (axis=-1 of S × L)" if layout == "rows" else
                                      " (axis=0 of L × S)") +
          ", Melem/s (medians); threads: the engine's for the default call; "
          "serial: the faster of numba's two loop orders counts; ~: the slowest sample took over "
          "twice the fastest; others: the cores other processes kept busy meanwhile; ratios of times:")
    print()
    print("| layout | S × L | out | threads | default | workers=1 | numba prange | "
          "serial, series outer | serial, time outer | default / prange | default / workers=1 | "
          "workers=1 / serial | others |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for count, length in SHAPES:
        shape = (count, length) if layout == "rows" else (length, count)
        threads = engine_threads(shape, -1 if layout == "rows" else 0)
        for given in (True, False):
            t = many_cell(layout, count, length, given)
            size = count * length
            rate = {k: f"{size / v.median / 1e6:.0f}" + ("~" if v.high > 2 * v.low else "")
                    for k, v in t.items() if k != "others"}
            best = min(t["series outer"].median, t["time outer"].median)
            ratios = (t["prange"].median / t["default"].median,
                      t["workers=1"].median / t["default"].median,
                      best / t["workers=1"].median)
            RESULTS[("cell", layout, count, length, given)] = ratios
            print(f"| {layout} | {count} × {length} | {'given' if given else 'new'} | {threads} | "
                  f"{rate['default']} | {rate['workers=1']} | {rate['prange']} | "
                  f"{rate['series outer']} | {rate['time outer']} | "
                  f"{ratios[0]:.2f} | {ratios[1]:.2f} | {ratios[2]:.2f} | {t['others']} |")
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
    print(f"Threads on {count} × {length} rows, out given, Melem/s; numba prange with "
          f"numba.set_num_threads(workers), against its serial loop ({size / serial / 1e6:.0f} Melem/s):")
    print()
    print("| workers | engine threads | smooth | × workers=1 | numba prange | × numba serial | others |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    one = None
    for w in WORKERS:
        (mine, peer), others = on_threads(series, alpha, out, w)
        one = one or mine
        RESULTS[("scaling", w)] = one / mine
        print(f"| {w} | {engine_threads(series.shape, -1, w)} | {size / mine / 1e6:.0f} | "
              f"{one / mine:.2f} | {size / peer / 1e6:.0f} | {serial / peer:.2f} | {others} |")


def smallest_threaded(threads, layout):
    """The smallest cell (powers of two, up to 2^22 elements) on which the
    engine uses threads."""
    for length in (2**k for k in range(4, 19 if layout == "rows" else 15)):
        if layout == "rows":
            shape, axis, key = (15, length), -1, ("rows", 15, length)
        else:
            shape, axis, key = (length, 240), 0, ("time-major", 240, length)
        got = engine_threads(shape, axis, threads)
        if got == "-":
            return None
        if got >= threads:
            return key
    return None


def handoff_cell(layout, count, length, workers=15):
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
        found = smallest_threaded(15, layout)
        if found and found not in cells:
            cells.append(found)
    print("Threaded calls over tiny blocks, out given, µs a call (medians): smooth(workers=15) and numba "
          "prange on 15 threads (rows: a series a thread; time-major: a block of 16 series a thread); "
          "threads: the engine's for workers=15 (cells below the first three: the smallest, in "
          "powers of two, it threads on 15); beyond a split: a call's µs less a 15th of its serial "
          "µs (workers=1, numba serial):")
    print()
    print("| layout | S × L | threads | smooth workers=15 | workers=1 | numba prange | numba serial | "
          "smooth beyond a split | prange beyond a split | workers=15 / prange | others |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for layout, count, length in cells:
        shape = (count, length) if layout == "rows" else (length, count)
        threads = engine_threads(shape, -1 if layout == "rows" else 0, 15)
        timings, others = quietly(lambda: handoff_cell(layout, count, length))
        t = {k: v.median * 1e6 for k, v in timings.items()}
        ratio = t["threaded"] / t["prange"]
        RESULTS[("handoff", layout, count, length)] = (threads, ratio, t)
        print(f"| {layout} | {count} × {length} | {threads} | {t['threaded']:.1f} | {t['workers=1']:.1f} | "
              f"{t['prange']:.1f} | {t['serial']:.1f} | {t['threaded'] - t['workers=1'] / 15:.1f} | "
              f"{t['prange'] - t['serial'] / 15:.1f} | {ratio:.2f} | {others} |")


PERF_CHILD = textwrap.dedent("""
    import sys, numpy, trelvane
    what, calls, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    x = numpy.ones((15, length), numpy.float32); a = numpy.full_like(x, 0.5); o = numpy.empty_like(x)
    if what == "prange":
        import numba
        @numba.njit(parallel=True)
        def f(x, a, o):
            for s in numba.prange(x.shape[0]):
                r = numpy.float64(x[s, 0])
                for i in range(1, x.shape[1]):
                    r = r * numpy.float64(numpy.float32(1) - a[s, i]) + numpy.float64(a[s, i] * x[s, i])
                    o[s, i] = numpy.float32(r)
        f(x, a, o)
        for _ in range(calls):
            f(x, a, o)
    else:
        w = int(what)
        trelvane.smooth(x, a, o, workers=w)
        for _ in range(calls):
            trelvane.smooth(x, a, o, workers=w)
""")


def perf_counts(what, calls, length):
    """perf stat's context switches, migrations and CPU ms (task-clock) of
    a child process making calls calls."""
    events = "context-switches,cpu-migrations,task-clock"
    done = subprocess.run(["perf", "stat", "-x", ",", "-e", events, sys.executable, "-c", PERF_CHILD,
                           what, str(calls), str(length)], capture_output=True, text=True)
    counts = {}
    for line in done.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2:
            try:
                counts[fields[2]] = float(fields[0])
            except ValueError:
                pass
    return counts


def causes():
    found = smallest_threaded(15, "rows")
    if found is None:
        print("(causes: the engine does not say how many threads it uses)")
        return
    _, count, length = found
    series, alpha, _ = cell("rows", count, length)
    out = numpy.empty_like(series)
    print(f"Where a threaded call's time goes, on {count} × {length} rows (the smallest rows the engine "
          f"threads on 15; {count} series, one a thread), out given, µs a call; ideal: the serial µs "
          f"× ⌈15 / threads⌉ / 15; numba: prange with numba.set_num_threads:")
    print()
    print("| workers | engine threads | smooth µs | smooth beyond ideal | numba prange µs | "
          "numba beyond ideal | others |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    one = measure(lambda: trelvane.smooth(series, alpha, out, workers=1)).median
    rows_series_outer(series, alpha, out)
    serial = measure(lambda: rows_series_outer(series, alpha, out)).median
    for w in WORKERS:
        (mine, peer), others = on_threads(series, alpha, out, w)
        share = math.ceil(count / w) / count
        print(f"| {w} | {engine_threads(series.shape, -1, w)} | {mine * 1e6:.1f} | "
              f"{(mine - one * share) * 1e6:.1f} | {peer * 1e6:.1f} | {(peer - serial * share) * 1e6:.1f} | "
              f"{others} |")
    print()

    probe = subprocess.run(["perf", "stat", "-e", "context-switches", "true"], capture_output=True,
                           text=True)
    if probe.returncode == 0 and "<not supported>" not in probe.stderr:
        calls = 2000
        print(f"perf stat on a child process making {calls} such calls, less the same child making "
              f"none, a call:")
        print()
        print("| call | context switches | CPU migrations | CPU ms (all threads) |")
        print("|---|---:|---:|---:|")
        for what, name in (("15", "smooth workers=15"), ("1", "smooth workers=1"),
                           ("prange", "numba prange, 15 threads")):
            busy, idle = perf_counts(what, calls, length), perf_counts(what, 0, length)
            per = {k: (busy.get(k, 0) - idle.get(k, 0)) / calls for k in busy}
            print(f"| {name} | {per.get('context-switches', 0):.1f} | {per.get('cpu-migrations', 0):.2f} | "
                  f"{per.get('task-clock', 0):.3f} |")
        print()
    else:
        print("(perf stat cannot count context switches here)")
        print()

    print("A block that moves to another core on every call: numba prange over 15 equal parts of the "
          "rows, each part on the same thread every call, or moved on by one thread every call; "
          "out given, Melem/s:")
    print()
    print("| S × L | MB (x, alpha, out) | same thread | moved every call | moved / same | "
          "smooth default | smooth / same | others |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    parts = numba.get_num_threads()
    for count, length in ((256, 1024), (256, 4096), (256, 16384)):
        series, alpha, _ = cell("rows", count, length)
        out = numpy.empty_like(series)
        rows_prange_rotated(series, alpha, out, parts, 0)
        shift = [0]

        def moved():
            shift[0] += 1
            rows_prange_rotated(series, alpha, out, parts, shift[0])

        def run():
            return (measure(lambda: rows_prange_rotated(series, alpha, out, parts, 0)).median,
                    measure(moved).median, measure(lambda: trelvane.smooth(series, alpha, out)).median)

        (same, move, mine), others = quietly(run)
        size = series.size
        print(f"| {count} × {length} | {12 * size / 1e6:.0f} | {size / same / 1e6:.0f} | "
              f"{size / move / 1e6:.0f} | {same / move:.2f} | {size / mine / 1e6:.0f} | "
              f"{same / mine:.2f} | {others} |")


def frame():
    series, alpha = data((200, 1000))
    df = pandas.DataFrame(series.T.copy())
    factors = pandas.DataFrame(alpha.T.copy())
    mine = measure(lambda: trelvane.smooth(df, factors), 0.2).median
    ewm = measure(lambda: df.ewm(alpha=FACTOR, adjust=False).mean(), 0.2).median
    print("| DataFrame 1000 × 200 float32 | trelvane.smooth ms | pandas ewm ms | "
          "ewm / smooth (target ≥ 5) |")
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
    rows = measure(lambda: trelvane.smooth(series.reshape(-1, 4096), alpha.reshape(-1, 4096),
                                           result.reshape(-1, 4096)), 0.3).median
    print("| 2^27 elements, all cores, 12 bytes an element | GB/s | vs the bandwidth |")
    print("|---|---:|---:|")
    print(f"| memory bandwidth (numpy.add on {CORES} threads, out given) | {12 * n / copy / 1e9:.1f} | "
          f"1.00 |")
    print(f"| smooth, time-major 4096 × 32768, axis=0, out given | {12 * n / mine / 1e9:.1f} | "
          f"{copy / mine:.2f} |")
    print(f"| smooth, rows 32768 × 4096, out given | {12 * n / rows / 1e9:.1f} | {copy / rows:.2f} |")


# ---------------------------------------------------------------- busy cores

def spinners(n):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(n)]


def stop(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait()


def busy(n, layouts):
    """The cells of many() with out given, quiet (as measured above, or now)
    and with n processes spinning."""
    cells = [(layout, count, length) for layout in layouts for count, length in SHAPES]
    quiet = {}
    for key in cells:
        if (key + (True,)) not in MANY:
            many_cell(*key, True)
            drop_data()
        quiet[key] = MANY[key + (True,)]
    procs = spinners(n)
    try:
        time.sleep(0.5)
        watch = Others()
        noisy = {key: many_cell(*key, True, retries=0) for key in cells}
        spun = f"{load()}; other processes (the spinners among them) kept {watch.text()} cores busy"
    finally:
        stop(procs)
    drop_data()
    print(f"With {n} processes spinning (busy loops) for the duration, out given, Melem/s (medians; "
          f"busy: the slowest and fastest sample in brackets); quiet: measured before they started. "
          f"At the end of the busy pass: {spun}")
    print()
    print("| layout | S × L | default quiet | default busy | busy / quiet | numba prange quiet | "
          "numba prange busy | busy / quiet | workers=1 quiet | workers=1 busy | busy / quiet |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for key in cells:
        layout, count, length = key
        size = count * length
        row = [layout, f"{count} × {length}"]
        for variant in ("default", "prange", "workers=1"):
            q, b = quiet[key][variant], noisy[key][variant]
            row += [f"{size / q.median / 1e6:.0f}",
                    f"{size / b.median / 1e6:.0f} [{size / b.high / 1e6:.0f}–{size / b.low / 1e6:.0f}]",
                    f"{q.median / b.median:.2f}"]
            if variant == "default":
                RESULTS[("busy", layout, count, length)] = q.median / b.median
        print("| " + " | ".join(row) + " |")


# ---------------------------------------------------------------- missing data

def missing():
    print("skipna=True against the plain call on the same cell (out given): with no NaN, and with "
          "10% of the elements NaN at random:")
    print()
    print("| cell | workers | plain ms | skipna, no NaN ms | / plain (target ≤ 1.2) | "
          "skipna, 10% NaN ms | / plain (target ≤ 1.5) |")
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
        for workers in ((1,) if layout == "1-D" else (1, None)):
            def call(x, skipna):
                return lambda: trelvane.smooth(x, alpha, out, axis=axis, workers=workers, skipna=skipna)
            plain, _ = quietly(lambda: measure(call(series, False)).median)
            clean, _ = quietly(lambda: measure(call(series, True)).median)
            holed, _ = quietly(lambda: measure(call(gaps, True)).median)
            name = f"{layout} {length}" if layout == "1-D" else f"{layout} {count} × {length}"
            RESULTS[("missing", name, workers)] = (clean / plain, holed / plain)
            print(f"| {name} | {workers or 'default'} | {plain * 1e3:.2f} | {clean * 1e3:.2f} | "
                  f"{clean / plain:.2f} | {holed * 1e3:.2f} | {holed / plain:.2f} |")
    drop_data()


# ---------------------------------------------------------------- targets

def targets(busy_count):
    rows = []

    def add(name, figure, met):
        rows.append((name, figure, "not run" if met is None else ("met" if met else "missed")))

    cells = {k[1:]: v for k, v in RESULTS.items() if k[0] == "cell"}

    def name(key):
        layout, count, length, given = key
        return f"{layout} {count} × {length} {'given' if given else 'new'}"

    def worst(keys, index):
        if not keys:
            return "", None
        k = min(keys, key=lambda k: cells[k][index])
        return f"{cells[k][index]:.2f} (least: {name(k)}; {len(keys)} cells)", cells[k][index]

    text, v = worst(list(cells), 0)
    add("default ≥ 1.0× numba prange on every cell", text, None if v is None else v >= 1.0)
    missed = [name(k) for k in cells if cells[k][0] < 1.0]
    if missed:
        rows.append(("", "below 1.0: " + ", ".join(missed), ""))
    rows_1m = [k for k in cells if k[0] == "rows" and (k[1], k[2]) in ONE_M]
    text, v = worst(rows_1m, 0)
    add("default ≥ 1.5× numba prange on the row cells of about 1 M elements "
        "(256 × 4096, 4096 × 256, 100000 × 16)", text, None if v is None else v >= 1.5)
    text, v = worst(list(cells), 1)
    add("default ≥ 0.95× workers=1 on every cell", text, None if v is None else v >= 0.95)
    text, v = worst([k for k in cells if k[0] == "time-major"], 2)
    add("workers=1 time-major ≥ 1.5× the faster numba serial loop", text,
        None if v is None else v >= 1.5)

    v = RESULTS.get(("scaling", 15))
    add(f"{SCALING[0]} × {SCALING[1]} rows: workers=15 ≥ 10× workers=1",
        "" if v is None else f"{v:.2f}", None if v is None else v >= 10)

    handed = {k[1:]: v for k, v in RESULTS.items() if k[0] == "handoff"}
    threaded = {k: v for k, v in handed.items() if v[0] != "-" and v[0] >= 15}
    tiny = [k for k in threaded if k in {(l, c, n) for l, c, n in TINY}]
    if tiny:
        k = max(tiny, key=lambda k: threaded[k][1])
        add("a threaded call on 15 threads over tiny blocks ≤ 2× numba prange",
            f"{threaded[k][1]:.2f} (most: {k[0]} {k[1]} × {k[2]}, {threaded[k][2]['threaded']:.1f} µs "
            f"against {threaded[k][2]['prange']:.1f} µs)", threaded[k][1] <= 2)
    elif handed:
        small = sorted(threaded, key=lambda k: k[1] * k[2])
        note = "; ".join(f"{k[0]} {k[1]} × {k[2]}: {threaded[k][1]:.2f} ({threaded[k][2]['threaded']:.1f} "
                         f"µs against {threaded[k][2]['prange']:.1f} µs)" for k in small)
        add("a threaded call on 15 threads over tiny blocks ≤ 2× numba prange",
            "the engine threads none of the tiny cells (threads: " +
            ", ".join(f"{k[1]} × {k[2]} {handed[k][0]}" for k in handed if k in
                      {(l, c, n) for l, c, n in TINY}) + ")" +
            (f"; the smallest it threads on 15: {note}" if note else ""), False)
    else:
        add("a threaded call on 15 threads over tiny blocks ≤ 2× numba prange", "", None)

    for n in (1, 100):
        v = RESULTS.get(f"call {n}")
        add(f"one call of {n} element{'s' if n > 1 else ''} ≤ 0.8× numba",
            "" if v is None else f"{v:.2f}", None if v is None else v <= 0.8)

    held = {k[1:]: v for k, v in RESULTS.items() if k[0] == "busy" and (k[2], k[3]) in ONE_M}
    if held:
        k = min(held, key=held.get)
        add(f"with {busy_count} cores busy, the default ≥ 0.6× its quiet throughput on the cells of "
            f"about 1 M elements", f"{held[k]:.2f} (least: {k[0]} {k[1]} × {k[2]}; {len(held)} cells)",
            held[k] >= 0.6 and busy_count >= 2)
    else:
        add("with two cores busy, the default ≥ 0.6× its quiet throughput on the cells of "
            "about 1 M elements", "(--busy 2)", None)
    add("the core's bench within 3% of its floor", "(bench/bench.cpp, not this benchmark)", None)
    gaps = {k[1:]: v for k, v in RESULTS.items() if k[0] == "missing"}
    for index, share, limit in ((0, "no NaN", 1.2), (1, "10% NaN", 1.5)):
        if gaps:
            k = max(gaps, key=lambda k: gaps[k][index])
            add(f"skipna=True on {share} ≤ {limit}× the plain call (1-D and time-major)",
                f"{gaps[k][index]:.2f} (most: {k[0]}, workers {k[1] or 'default'}; {len(gaps)} cells)",
                gaps[k][index] <= limit)
        else:
            add(f"skipna=True on {share} ≤ {limit}× the plain call (1-D and time-major)", "", None)

    print("The targets, in this run:")
    print()
    print("| target | measured | |")
    print("|---|---|---|")
    for target, figure, verdict in rows:
        print(f"| {target} | {figure} | {verdict} |")


# ---------------------------------------------------------------- main

def main():
    global REPEATS, SECONDS, RETRIES
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="sections, comma-separated: " + ",".join(SECTIONS))
    parser.add_argument("--busy", type=int, default=0, metavar="N",
                        help="then measure the rows and time-major cells again with N processes spinning")
    parser.add_argument("--repeats", type=int, default=REPEATS, help="samples a figure (median)")
    parser.add_argument("--seconds", type=float, default=SECONDS, help="a sample's length, about")
    parser.add_argument("--retries", type=int, default=RETRIES,
                        help=f"times a figure is measured again while other processes keep {NOISY} "
                        "cores or more busy")
    parser.add_argument("--wait", action="store_true",
                        help="first wait (up to an hour) until other processes keep under 0.1 core busy "
                        "and the load average is below 1.5")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    REPEATS, SECONDS, RETRIES = args.repeats, args.seconds, args.retries
    chosen = [s.strip() for s in args.only.split(",") if s.strip()]
    unknown = [s for s in chosen if s not in SECTIONS]
    if unknown:
        parser.error(f"unknown sections {unknown}; choose from {','.join(SECTIONS)}")

    if args.wait:
        waited = wait_quiet(0.1)
        print(f"Waited {waited:.0f} s for other processes to keep under 0.1 core busy over 10 s "
              f"and the load average to fall below 1.5")
    started = time.perf_counter()
    whole = Others()
    print(f"At the start: {load()}")
    kernels = ENGINE._kernels(None) if ENGINE is not None and hasattr(ENGINE, "_kernels") else "-"
    print(f"Python {sys.version.split()[0]}, numpy {numpy.__version__}, pandas {pandas.__version__}, "
          f"numba {numba.__version__}; {CORES} cores (os.sched_getaffinity; os.cpu_count {os.cpu_count()}); "
          f"engine {getattr(trelvane, 'engine', '?')}, kernels {kernels}; "
          f"medians of {REPEATS} samples of about {SECONDS} s")
    if os.getloadavg()[0] >= 1.5:
        print(f"NOTE: the load ({os.getloadavg()[0]:.2f}) is 1.5 or more: the prange figures will not hold")

    layouts = [l for s, l in (("rows", "rows"), ("timemajor", "time-major")) if s in chosen]
    if args.busy and not layouts:
        layouts = ["rows", "time-major"]
    checked = [(layout, c, n) for layout in layouts for c, n in SHAPES]
    checked += [t for t in TINY]
    failed = check_bits(checked)
    drop_data()
    print(f"numba's loops give the library's bits on {len(checked)} cells and both 1-D calls: "
          + ("yes" if not failed else "NO: " + "; ".join(failed)))
    print(f"numba: threading layer {numba.threading_layer()}, {numba.get_num_threads()} threads; "
          f"time-major blocks of {', '.join(f'{block_width(c)} series ({c} series)' for c, _ in SHAPES)}")
    print()

    for section in SECTIONS:
        if section not in chosen:
            continue
        watch = Others()
        if section == "rows":
            many("rows")
        elif section == "timemajor":
            many("time-major")
        else:
            globals()[section]()
        print()
        print("(meanwhile other processes kept %s cores busy; load average after it, this benchmark's "
              "threads included: %.2f, %.2f, %.2f)" % ((watch.text(),) + os.getloadavg()))
        print()
    if args.busy:
        busy(args.busy, layouts)
        print()
    targets(args.busy)
    print()
    print(f"At the end: {load()} ({time.perf_counter() - started:.0f} s; other processes kept "
          f"{whole.text()} cores busy on average{' (the spinners, waited for, count as its own)' if args.busy else ''})")


if __name__ == "__main__":
    main()
