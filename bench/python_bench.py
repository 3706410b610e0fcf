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
  scaling    workers = 1, 2, 4, 8 and a thread a core on 256 x 4096 rows
  handoff    threaded calls over tiny blocks, in microseconds a call
  causes     where a threaded call's time goes: the hand-off against the
             number of threads, context switches a call (perf stat), and
             what a block moving between cores costs (numba, rotated)
  frame      a DataFrame of 1000 x 200
  bandwidth  numpy.add on a thread per core against large calls
  missing    skipna=True against the plain call, with no NaN and with 10% NaN
  table      the engine's table: every cell in both layouts, out given,
             each kernel set at the default and at workers=1, numba prange
             and serial, and numpy.add on the same block on one thread
             and in a numba prange on all (the roofs); alone (--only
             table) it takes a few minutes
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
    PYTHONPATH=build/default/python-stage /usr/bin/python3 bench/python_bench.py --only table
    (TRELVANE_LIBRARY=build/default/libTrelvane.so: the ctypes engine)

"A thread a core" is the threads this process may run on
(os.sched_getaffinity), printed at the start. The parts live in
bench/pybench/: the timer, numba's loops, the cells, the sections, the
engine's table, the busy cores and the verdicts.

Run it on a quiet machine: numba's OpenMP threads lose most of their speed
as soon as one core is busy. The load average is printed at the start and
the end.
"""

import argparse
import os
import sys
import time

import numba
import numpy
import pandas
import trelvane

from pybench import causes, sections, spinners, table, timer, verdicts
from pybench.engine import kernel_sets
from pybench.loops import block_width
from pybench.shapes import CORES, SHAPES, TINY, check_bits, drop_data
from pybench.timer import NOISY, Others, load

SECTIONS = (
    "calls",
    "fixed",
    "rows",
    "timemajor",
    "scaling",
    "handoff",
    "causes",
    "frame",
    "bandwidth",
    "missing",
    "table",
)
RUN = {
    "calls": sections.calls,
    "fixed": sections.fixed,
    "rows": lambda: sections.many("rows"),
    "timemajor": lambda: sections.many("time-major"),
    "scaling": sections.scaling,
    "handoff": sections.handoff,
    "causes": causes.causes,
    "frame": sections.frame,
    "bandwidth": sections.bandwidth,
    "missing": sections.missing,
    "table": table.engine_table,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", default=",".join(SECTIONS), help="sections, comma-separated: " + ",".join(SECTIONS))
    parser.add_argument(
        "--busy",
        type=int,
        default=0,
        metavar="N",
        help="then measure the rows and time-major cells again with N processes spinning",
    )
    parser.add_argument("--repeats", type=int, default=timer.REPEATS, help="samples a figure (median)")
    parser.add_argument("--seconds", type=float, default=timer.SECONDS, help="a sample's length, about")
    parser.add_argument(
        "--retries",
        type=int,
        default=timer.RETRIES,
        help=f"times a figure is measured again while other processes keep {NOISY} " "cores or more busy",
    )
    parser.add_argument(
        "--wait",
        action="store_true",
        help="first wait (up to an hour) until other processes keep under 0.1 core busy "
        "and the load average is below 1.5",
    )
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    timer.REPEATS, timer.SECONDS, timer.RETRIES = args.repeats, args.seconds, args.retries
    chosen = [s.strip() for s in args.only.split(",") if s.strip()]
    unknown = [s for s in chosen if s not in SECTIONS]
    if unknown:
        parser.error(f"unknown sections {unknown}; choose from {','.join(SECTIONS)}")

    if args.wait:
        waited = timer.wait_quiet(0.1)
        print(
            f"Waited {waited:.0f} s for other processes to keep under 0.1 core busy over 10 s "
            f"and the load average to fall below 1.5"
        )
    started = time.perf_counter()
    whole = Others()
    print(f"At the start: {load()}")
    print(
        f"Python {sys.version.split()[0]}, numpy {numpy.__version__}, pandas {pandas.__version__}, "
        f"numba {numba.__version__}; {CORES} cores, so {CORES} threads a call at most "
        f"(os.sched_getaffinity; os.cpu_count {os.cpu_count()}); "
        f"engine {getattr(trelvane, 'engine', '?')}, kernels {', '.join(kernel_sets())} (the first in use); "
        f"medians of {timer.REPEATS} samples of about {timer.SECONDS} s"
    )
    if os.getloadavg()[0] >= 1.5:
        print(f"NOTE: the load ({os.getloadavg()[0]:.2f}) is 1.5 or more: the prange figures will not hold")

    layouts = [l for s, l in (("rows", "rows"), ("timemajor", "time-major")) if s in chosen]
    if args.busy and not layouts:
        layouts = ["rows", "time-major"]
    compiled = table.LAYOUTS if "table" in chosen else layouts
    checked = [(layout, c, n) for layout in compiled for c, n in SHAPES]
    checked += [t for t in TINY]
    failed = check_bits(checked)
    drop_data()
    print(
        f"numba's loops give the library's bits on {len(checked)} cells and both 1-D calls: "
        + ("yes" if not failed else "NO: " + "; ".join(failed))
    )
    print(
        f"numba: threading layer {numba.threading_layer()}, {numba.get_num_threads()} threads; "
        f"time-major blocks of {', '.join(f'{block_width(c)} series ({c} series)' for c, _ in SHAPES)}"
    )
    print()

    for section in SECTIONS:
        if section not in chosen:
            continue
        watch = Others()
        RUN[section]()
        print()
        print(
            "(meanwhile other processes kept %s cores busy; load average after it, this benchmark's "
            "threads included: %.2f, %.2f, %.2f)" % ((watch.text(),) + os.getloadavg())
        )
        print()
    if args.busy:
        spinners.busy(args.busy, layouts)
        print()
    verdicts.targets(args.busy)
    print()
    print(
        f"At the end: {load()} ({time.perf_counter() - started:.0f} s; other processes kept "
        f"{whole.text()} cores busy on average{' (the spinners, waited for, count as its own)' if args.busy else ''})"
    )


if __name__ == "__main__":
    main()
