"""trelvane.dask against one in-memory call, side by side in one run, on a
local cluster of worker processes (127.0.0.1, no dashboard):

  1. 10^7 x 64 float32, time-major, 10 time chunks, 4 workers (4 blocks of
     16 series, each a chain of 10 links) against one trelvane.smooth()
     call in this process on 4 threads, and on as many as it takes;
  2. the same in 1000 time chunks, one block of 64 series: one chain of
     1000 links, and the cost of each link;
  3. 8 blocks of 8 series, 10 time chunks, on 1, 2 and 4 workers;
  4. smooth_frame() on 10^7 rows of 1000 instruments in 20 partitions,
     against the groupby recipe on Dask (one task per instrument after a
     shuffle) and a groupby loop in one process.

Medians of REPEAT runs (default 3), the input already in the workers'
memory, each result persisted there (not gathered). Run it with the
package importable (PYTHONPATH=BUILD/python-stage) and Debian's python3:

  /usr/bin/python3 bench/dask_bench.py [--rows 10000000] [--repeat 3]
"""

import argparse
import os
import time

import numpy
import pandas
import dask.array as da
import dask.dataframe as dd
from dask.highlevelgraph import HighLevelGraph
from distributed import Client, LocalCluster, wait

import trelvane
import trelvane.dask

from pybench.timer import Others, Timing, load, once


def generated(block_id, rows, columns, seed):
    rng = numpy.random.default_rng([seed, *block_id])
    chunk = rng.standard_normal((rows, columns), numpy.float32)
    return chunk


def generated_array(rows, columns, chunks, seed):
    """rows x columns, chunked chunks (each a task of its own)."""
    name = f"bench-input-{rows}-{columns}-{chunks}-{seed}"
    r, c = chunks
    layer = {(name, i, j): (generated, (i, j), r, c, seed) for i in range(rows // r) for j in range(columns // c)}
    return da.Array(
        HighLevelGraph.from_collections(name, layer, dependencies=()),
        name,
        ((r,) * (rows // r), (c,) * (columns // c)),
        meta=numpy.empty((0, 0), numpy.float32),
    )


def in_memory(rows, columns, chunks, seed):
    """The same array in this process."""
    r, c = chunks
    return numpy.block([[generated((i, j), r, c, seed) for j in range(columns // c)] for i in range(rows // r)])


def cluster(workers):
    return LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        worker_dashboard_address="127.0.0.1:0",
        memory_limit=0,
    )


def median_time(call, repeat):
    return once(call, repeat).median


def persisted(client, make, repeat):
    """The median time of make(r) computed into the workers' memory, for
    r in range(repeat): a new graph each time (another factor, so other
    keys), so that no run finds the last one's results."""
    times = []
    for r in range(repeat):
        collection = make(r)
        start = time.perf_counter()
        done = client.persist(collection)
        wait(done)
        times.append(time.perf_counter() - start)
        del done
    return Timing(times).median


def factor(r):
    """The factor of run r: 0.01 and others near it, each exactly a float32."""
    return 0.01 + r / 1024


def smooth_group(rows, alpha):
    """The recipe: one instrument's rows, in time order, in one call."""
    rows = rows.sort_values("time", kind="stable")
    return pandas.Series(trelvane.smooth(rows["price"], alpha).to_numpy(), index=rows.index)


def in_memory_call(rows, columns, repeat):
    """{workers: the median time of one smooth() call in this process on
    the whole array} for 4 threads and as many as it takes; the array is
    freed on return."""
    series = in_memory(rows, columns, (rows // 10, 16), 1)
    return {w: median_time(lambda: trelvane.smooth(series, factor(0), axis=0, workers=w), repeat) for w in (4, None)}


def on_the_cluster(client, rows, columns, chunks, repeat):
    """The median time of trelvane.dask.smooth() on an array persisted in
    the workers' memory (freed on return)."""
    x = client.persist(generated_array(rows, columns, chunks, 1))
    wait(x)
    return persisted(client, lambda r: trelvane.dask.smooth(x, factor(r), axis=0), repeat)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**7)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    rows, columns, repeat = args.rows, 64, args.repeat
    whole = Others()
    print(f"At the start: {load()}; {len(os.sched_getaffinity(0))} cores (os.sched_getaffinity)")

    one_call = in_memory_call(rows, columns, repeat)
    table = [
        ("one call in memory, 4 threads", one_call[4], ""),
        ("one call in memory, threads as it takes", one_call[None], ""),
    ]

    with cluster(4) as local, Client(local) as client:
        for what, chunks in [
            ("10 time chunks x 4 blocks of 16 series, 4 workers", (rows // 10, 16)),
            ("1000 time chunks x 1 block of 64 series, 4 workers", (rows // 1000, 64)),
        ]:
            took = on_the_cluster(client, rows, columns, chunks, repeat)
            links = rows // chunks[0]
            note = f"{took / links * 1e3:.1f} ms per link" if links >= 1000 else ""
            table.append((what, took, note))
    for workers in (1, 2, 4):
        with cluster(workers) as local, Client(local) as client:
            took = on_the_cluster(client, rows, columns, (rows // 10, 8), repeat)
            table.append((f"10 time chunks x 8 blocks of 8 series, {workers} worker{'s' * (workers > 1)}", took, ""))

    rng = numpy.random.default_rng(2)
    frame = pandas.DataFrame(
        {
            "instrument": rng.integers(0, 1000, rows),
            "time": numpy.arange(rows),
            "price": (100 + rng.standard_normal(rows).cumsum()).astype(numpy.float32),
        }
    )
    loop = median_time(lambda: [smooth_group(g, factor(0)) for _, g in frame.groupby("instrument")], repeat)
    with cluster(4) as local, Client(local) as client:
        df = client.persist(dd.from_pandas(frame, npartitions=20, sort=False))
        wait(df)
        frame_took = persisted(
            client, lambda r: trelvane.dask.smooth_frame(df, "instrument", "price", factor(r), time="time"), repeat
        )
        recipe_took = persisted(
            client,
            lambda r: df.groupby("instrument").apply(smooth_group, factor(r), meta=("price", numpy.float32)),
            repeat,
        )
    table += [
        (f"smooth_frame, {rows:.0e} rows, 1000 instruments, 20 partitions, 4 workers", frame_took, ""),
        ("the groupby recipe on Dask (shuffle, a task per instrument), 4 workers", recipe_took, ""),
        ("a groupby loop in one process", loop, ""),
    ]

    base = one_call[4]
    print(f"\n| {rows:.0e} x {columns} float32 unless said | seconds | x one call (4 threads) | |")
    print("|---|---:|---:|---|")
    for what, took, note in table:
        print(f"| {what} | {took:.3f} | {took / base:.2f} | {note} |")
    print(f"\nAt the end: {load()} (other processes kept {whole.text()} cores busy on average)")


if __name__ == "__main__":
    main()
