"""Busy cores: processes that spin while the rows and time-major cells are
measured again, against the quiet figures."""

import subprocess
import sys
import time

from .sections import MANY, many_cell
from .shapes import SHAPES, drop_data
from .timer import Others, load
from .verdicts import RESULTS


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
    print(
        f"With {n} processes spinning (busy loops) for the duration, out given, Melem/s (medians; "
        f"busy: the slowest and fastest sample in brackets); quiet: measured before they started. "
        f"At the end of the busy pass: {spun}"
    )
    print()
    print(
        "| layout | S × L | default quiet | default busy | busy / quiet | numba prange quiet | "
        "numba prange busy | busy / quiet | workers=1 quiet | workers=1 busy | busy / quiet |"
    )
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for key in cells:
        layout, count, length = key
        size = count * length
        row = [layout, f"{count} × {length}"]
        for variant in ("default", "prange", "workers=1"):
            q, b = quiet[key][variant], noisy[key][variant]
            row += [
                f"{size / q.median / 1e6:.0f}",
                f"{size / b.median / 1e6:.0f} [{size / b.high / 1e6:.0f}–{size / b.low / 1e6:.0f}]",
                f"{q.median / b.median:.2f}",
            ]
            if variant == "default":
                RESULTS[("busy", layout, count, length)] = q.median / b.median
        print("| " + " | ".join(row) + " |")
