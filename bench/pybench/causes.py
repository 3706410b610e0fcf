"""Where a threaded call's time goes: the hand-off against the number of
threads, context switches a call (perf stat), and what a block moving
between cores costs."""

import math
import subprocess
import sys
import textwrap

import numba
import numpy
import trelvane

from .engine import engine_threads
from .loops import rows_prange_rotated, rows_series_outer
from .sections import on_threads, smallest_threaded
from .shapes import CORES, WORKERS, cell
from .timer import measure, quietly


PERF_CHILD = textwrap.dedent(
    """
    import sys, numpy, trelvane
    what, calls, count, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    x = numpy.ones((count, length), numpy.float32); a = numpy.full_like(x, 0.5); o = numpy.empty_like(x)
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
"""
)


def perf_counts(what, calls, count, length):
    """perf stat's context switches, migrations and CPU ms (task-clock) of
    a child process making calls calls."""
    events = "context-switches,cpu-migrations,task-clock"
    done = subprocess.run(
        [
            "perf",
            "stat",
            "-x",
            ",",
            "-e",
            events,
            sys.executable,
            "-c",
            PERF_CHILD,
            what,
            str(calls),
            str(count),
            str(length),
        ],
        capture_output=True,
        text=True,
    )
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
    found = smallest_threaded(CORES, "rows")
    if found is None:
        print("(causes: the engine does not say how many threads it uses)")
        return
    _, count, length = found
    series, alpha, _ = cell("rows", count, length)
    out = numpy.empty_like(series)
    print(
        f"Where a threaded call's time goes, on {count} × {length} rows (the smallest rows the engine "
        f"threads on {CORES}; {count} series, one a thread), out given, µs a call; ideal: the serial µs "
        f"× ⌈{CORES} / threads⌉ / {CORES}; numba: prange with numba.set_num_threads:"
    )
    print()
    print(
        "| workers | engine threads | smooth µs | smooth beyond ideal | numba prange µs | "
        "numba beyond ideal | others |"
    )
    print("|---:|---:|---:|---:|---:|---:|---:|")
    one = measure(lambda: trelvane.smooth(series, alpha, out, workers=1)).median
    rows_series_outer(series, alpha, out)
    serial = measure(lambda: rows_series_outer(series, alpha, out)).median
    for w in WORKERS:
        (mine, peer), others = on_threads(series, alpha, out, w)
        share = math.ceil(count / w) / count
        print(
            f"| {w} | {engine_threads(series.shape, -1, w)} | {mine * 1e6:.1f} | "
            f"{(mine - one * share) * 1e6:.1f} | {peer * 1e6:.1f} | {(peer - serial * share) * 1e6:.1f} | "
            f"{others} |"
        )
    print()

    probe = subprocess.run(["perf", "stat", "-e", "context-switches", "true"], capture_output=True, text=True)
    if probe.returncode == 0 and "<not supported>" not in probe.stderr:
        calls = 2000
        print(f"perf stat on a child process making {calls} such calls, less the same child making " f"none, a call:")
        print()
        print("| call | context switches | CPU migrations | CPU ms (all threads) |")
        print("|---|---:|---:|---:|")
        for what, name in (
            (str(CORES), f"smooth workers={CORES}"),
            ("1", "smooth workers=1"),
            ("prange", f"numba prange, {CORES} threads"),
        ):
            busy, idle = perf_counts(what, calls, count, length), perf_counts(what, 0, count, length)
            per = {k: (busy.get(k, 0) - idle.get(k, 0)) / calls for k in busy}
            print(
                f"| {name} | {per.get('context-switches', 0):.1f} | {per.get('cpu-migrations', 0):.2f} | "
                f"{per.get('task-clock', 0):.3f} |"
            )
        print()
    else:
        print("(perf stat cannot count context switches here)")
        print()

    parts = numba.get_num_threads()
    print(
        f"A block that moves to another core on every call: numba prange over {parts} equal parts of the "
        "rows, each part on the same thread every call, or moved on by one thread every call; "
        "out given, Melem/s:"
    )
    print()
    print(
        "| S × L | MB (x, alpha, out) | same thread | moved every call | moved / same | "
        "smooth default | smooth / same | others |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for count, length in ((256, 1024), (256, 4096), (256, 16384)):
        series, alpha, _ = cell("rows", count, length)
        out = numpy.empty_like(series)
        rows_prange_rotated(series, alpha, out, parts, 0)
        shift = [0]

        def moved():
            shift[0] += 1
            rows_prange_rotated(series, alpha, out, parts, shift[0])

        def run():
            return (
                measure(lambda: rows_prange_rotated(series, alpha, out, parts, 0)).median,
                measure(moved).median,
                measure(lambda: trelvane.smooth(series, alpha, out)).median,
            )

        (same, move, mine), others = quietly(run)
        size = series.size
        print(
            f"| {count} × {length} | {12 * size / 1e6:.0f} | {size / same / 1e6:.0f} | "
            f"{size / move / 1e6:.0f} | {same / move:.2f} | {size / mine / 1e6:.0f} | "
            f"{same / mine:.2f} | {others} |"
        )
