"""The targets, each met, missed or not run, from the figures the sections
left in RESULTS."""

from .shapes import CORES, ONE_M, SCALING, TINY
from .timer import load

RESULTS = {}  # name -> figure, for the targets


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
    text, v = worst(list(cells), 0)
    add("default ≥ 1.5× numba prange on every cell", text, None if v is None else v >= 1.5)
    roofed = {
        k[1:]: v for k, v in RESULTS.items() if k[0] == "roof" and v < 1.5 and cells.get(k[1:] + (True,), (2,))[0] < 1.5
    }
    if roofed:
        rows.append(
            (
                "",
                "missed where numpy.add on all threads is itself under 1.5× prange "
                "(out of reach): " + ", ".join(f"{k[0]} {k[1]} × {k[2]} ({v:.2f})" for k, v in roofed.items()),
                "",
            )
        )
    rows_1m = [k for k in cells if k[0] == "rows" and (k[1], k[2]) in ONE_M]
    text, v = worst(rows_1m, 0)
    add(
        "default ≥ 1.5× numba prange on the row cells of about 1 M elements " "(256 × 4096, 4096 × 256, 100000 × 16)",
        text,
        None if v is None else v >= 1.5,
    )
    text, v = worst(list(cells), 1)
    add("default ≥ 0.95× workers=1 on every cell", text, None if v is None else v >= 0.95)
    text, v = worst([k for k in cells if k[0] == "time-major"], 2)
    add("workers=1 time-major ≥ 1.5× the faster numba serial loop", text, None if v is None else v >= 1.5)

    v = RESULTS.get(("scaling", CORES))
    add(
        f"{SCALING[0]} × {SCALING[1]} rows: workers={CORES} ≥ 10× workers=1",
        "" if v is None else f"{v:.2f}",
        None if v is None else v >= 10,
    )

    handed = {k[1:]: v for k, v in RESULTS.items() if k[0] == "handoff"}
    threaded = {k: v for k, v in handed.items() if v[0] != "-" and v[0] >= CORES}
    tiny = [k for k in threaded if k in {(l, c, n) for l, c, n in TINY}]
    if tiny:
        k = max(tiny, key=lambda k: threaded[k][1])
        add(
            f"a threaded call on {CORES} threads over tiny blocks ≤ 2× numba prange",
            f"{threaded[k][1]:.2f} (most: {k[0]} {k[1]} × {k[2]}, {threaded[k][2]['threaded']:.1f} µs "
            f"against {threaded[k][2]['prange']:.1f} µs)",
            threaded[k][1] <= 2,
        )
    elif handed:
        small = sorted(threaded, key=lambda k: k[1] * k[2])
        note = "; ".join(
            f"{k[0]} {k[1]} × {k[2]}: {threaded[k][1]:.2f} ({threaded[k][2]['threaded']:.1f} "
            f"µs against {threaded[k][2]['prange']:.1f} µs)"
            for k in small
        )
        add(
            f"a threaded call on {CORES} threads over tiny blocks ≤ 2× numba prange",
            "the engine threads none of the tiny cells (threads: "
            + ", ".join(f"{k[1]} × {k[2]} {handed[k][0]}" for k in handed if k in {(l, c, n) for l, c, n in TINY})
            + ")"
            + (f"; the smallest it threads on {CORES}: {note}" if note else ""),
            False,
        )
    else:
        add(f"a threaded call on {CORES} threads over tiny blocks ≤ 2× numba prange", "", None)

    for n in (1, 100):
        v = RESULTS.get(f"call {n}")
        add(
            f"one call of {n} element{'s' if n > 1 else ''} ≤ 0.8× numba",
            "" if v is None else f"{v:.2f}",
            None if v is None else v <= 0.8,
        )

    held = {k[1:]: v for k, v in RESULTS.items() if k[0] == "busy" and (k[2], k[3]) in ONE_M}
    if held:
        k = min(held, key=held.get)
        add(
            f"with {busy_count} cores busy, the default ≥ 0.6× its quiet throughput on the cells of "
            f"about 1 M elements",
            f"{held[k]:.2f} (least: {k[0]} {k[1]} × {k[2]}; {len(held)} cells)",
            held[k] >= 0.6 and busy_count >= 2,
        )
    else:
        add(
            "with two cores busy, the default ≥ 0.6× its quiet throughput on the cells of " "about 1 M elements",
            "(--busy 2)",
            None,
        )
    add("the core's bench within 3% of its floor", "(bench/bench.cpp, not this benchmark)", None)
    gaps = {k[1:]: v for k, v in RESULTS.items() if k[0] == "missing"}
    for index, share, limit in ((0, "no NaN", 1.2), (1, "10% NaN", 1.5)):
        if gaps:
            k = max(gaps, key=lambda k: gaps[k][index])
            add(
                f"skipna=True on {share} ≤ {limit}× the plain call (1-D and time-major)",
                f"{gaps[k][index]:.2f} (most: {k[0]}, workers {k[1] or 'default'}; {len(gaps)} cells)",
                gaps[k][index] <= limit,
            )
        else:
            add(f"skipna=True on {share} ≤ {limit}× the plain call (1-D and time-major)", "", None)

    print(f"The targets, in this run (at their verdict: {load()}):")
    print()
    print("| target | measured | |")
    print("|---|---|---|")
    for target, figure, verdict in rows:
        print(f"| {target} | {figure} | {verdict} |")
