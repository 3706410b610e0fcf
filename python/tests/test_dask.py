"""trelvane.dask on a local cluster of worker processes (127.0.0.1, no
dashboard): arrays chunked along time give the bits of one call in memory,
whatever the chunks; a long-format frame gives the bits of a groupby loop;
refusals come when the graph is built; a worker killed in the middle of a
chain costs nothing but time; an input four times the workers' memory goes
through with every worker under its limit."""

import os
import resource
import signal
import tempfile
import time
import unittest
import zlib

import psutil

from support import SameBits, bits, numpy, pandas, special_block, trelvane

import dask
import dask.array as da
import dask.dataframe as dd
from dask.highlevelgraph import HighLevelGraph
from distributed import Client, LocalCluster, futures_of

import trelvane.dask as tdask


def local_cluster(**options):
    """Two worker processes on this machine, with no dashboard, listening
    on loopback only: their connections, and the HTTP servers that each
    starts (without an address those listen on every interface)."""
    return LocalCluster(
        n_workers=2,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        worker_dashboard_address="127.0.0.1:0",
        **options,
    )


def listening(pids):
    """The addresses that the processes pids listen on."""
    return {
        c.laddr.ip for pid in pids for c in psutil.Process(pid).connections("inet") if c.status == psutil.CONN_LISTEN
    }


cluster = client = None


def setUpModule():
    global cluster, client
    cluster = local_cluster(threads_per_worker=2)
    client = Client(cluster)
    addresses = [client.scheduler.address, *client.scheduler_info()["workers"]]
    assert all(a.startswith("tcp://127.0.0.1:") for a in addresses), addresses
    every = listening([os.getpid(), *client.run(os.getpid).values()])
    assert every == {"127.0.0.1"}, every


def tearDownModule():
    client.close()
    cluster.close()


def sliced(axis, ndim, first, last):
    index = [slice(None)] * ndim
    index[axis] = slice(first, last)
    return tuple(index)


class Arrays(SameBits, unittest.TestCase):
    """smooth() on dask arrays against one trelvane.smooth() call on the
    whole array in memory, bit for bit."""

    def check(self, what, series, alpha, chunks, axis, skipna=False, alpha_chunks=None):
        want = trelvane.smooth(series, alpha, axis=axis, skipna=skipna)
        factors = alpha
        if alpha_chunks is not None:
            factors = da.from_array(alpha, chunks=alpha_chunks)
        x = da.from_array(series, chunks=chunks)
        got = tdask.smooth(x, factors, axis=axis, skipna=skipna)
        self.assertEqual(got.chunks, x.chunks, what)
        self.assertSameBits(got.compute(), want, what)

    def test_time_chunks(self):
        # Time-major (one column a series) and series-major: 1, 2, 10 and
        # uneven time chunks, empty ones among them; chunks across series.
        rng = numpy.random.default_rng(3)
        series, alpha = special_block(rng, (300, 7))
        cases = [
            ("one chunk", (300, 7), 0),
            ("2 time chunks", (150, 7), 0),
            ("10 time chunks", (30, 7), 0),
            ("uneven time chunks", ((1, 0, 49, 200, 0, 47, 3), (7,)), 0),
            ("uneven, chunks across series too", ((100, 0, 199, 1), (3, 0, 4)), 0),
            ("chunks of single series", ((120, 180), (1,) * 7), 0),
        ]
        for what, chunks, axis in cases:
            self.check(what, series, alpha, chunks, axis)
        for what, chunks, axis in cases[1:]:
            self.check(what + ", series-major", series.T.copy(), alpha.T.copy(), chunks[::-1], 1)

    def test_alpha(self):
        # A number, numpy arrays (whole, or broadcast along time or across
        # series), dask arrays in other chunks than x's, a 0-d dask array.
        rng = numpy.random.default_rng(4)
        series, alpha = special_block(rng, (200, 6))
        chunks = ((50, 0, 70, 80), (2, 4))
        numbers = [
            ("a Python float", 0.3),
            ("a numpy float32", numpy.float32(0.7)),
            ("a 0-d float64 array", numpy.array(0.25)),
            ("trelvane.factor", trelvane.factor(span=9)),
        ]
        for what, number in numbers:
            self.check(what, series, number, chunks, 0)
        for what, factors, alpha_chunks in [
            ("numpy, whole", alpha, None),
            ("numpy, one per series", alpha[:1], None),
            ("numpy, one per series, 1-D", alpha[0], None),
            ("numpy, one per time", alpha[:, :1], None),
            ("dask, other chunks", alpha, (33, 5)),
            ("dask, one per series", alpha[:1], (1, 3)),
            ("dask, one per time", alpha[:, :1], (64, 1)),
        ]:
            self.check(what, series, factors, chunks, 0, alpha_chunks=alpha_chunks)
        x = da.from_array(series, chunks=chunks)
        zero_d = da.from_array(numpy.array(0.5, numpy.float32), chunks=())
        self.assertSameBits(
            tdask.smooth(x, zero_d, axis=0).compute(), trelvane.smooth(series, 0.5, axis=0), "a 0-d dask array"
        )

    def test_three_dimensions_along_the_middle(self):
        rng = numpy.random.default_rng(5)
        series, alpha = special_block(rng, (3, 90, 4))
        for what, chunks in [
            ("time chunks", (3, 20, 4)),
            ("uneven, all axes", ((1, 2), (7, 0, 80, 3), (3, 1))),
            ("one element per chunk across", (1, 45, 1)),
        ]:
            self.check(what, series, alpha, chunks, 1)
            self.check(what + ", alpha one per series", series, alpha[:, :1], chunks, 1)

    def test_missing_across_chunk_boundaries(self):
        # Runs of NaN that a chunk boundary cuts: at the start (series that
        # have not started when their first chunk ends), inside, at the end;
        # with skipna the running value crosses them, without it NaN carries.
        series = numpy.arange(1, 61, dtype=numpy.float32).reshape(20, 3).copy()
        series[0:9, 0] = numpy.nan  # leading, across the boundaries at 4 and 8
        series[3:14, 1] = numpy.nan  # inside, across three boundaries
        series[15:, 2] = numpy.nan  # trailing, across the last boundary
        series[:, 2][[1, 6]] = numpy.inf, -0.0
        alpha = numpy.full((20, 3), 0.375, numpy.float32)
        chunks = ((4, 4, 0, 1, 3, 4, 4), (2, 1))
        for skipna in (True, False):
            self.check(f"skipna={skipna}", series, alpha, chunks, 0, skipna=skipna)
        everything = numpy.full((12, 2), numpy.nan, numpy.float32)
        self.check("never started", everything, 0.5, (5, 1), 0, skipna=True)


class Graphs(unittest.TestCase):
    """The graph smooth() builds: deterministic keys, one chain per block
    of series, pure tasks."""

    def test_keys_are_tokens_of_the_call(self):
        series = numpy.ones((40, 4), numpy.float32)
        x = da.from_array(series, chunks=(10, 2))
        build = lambda **kw: tdask.smooth(x, kw.pop("alpha", 0.5), axis=0, **kw)
        self.assertEqual(build().name, build().name)
        self.assertEqual(sorted(dict(build().dask)), sorted(dict(build().dask)))
        others = [
            build(alpha=0.25),
            build(skipna=True),
            build(workers=2),
            tdask.smooth(da.from_array(series + 1, chunks=(10, 2)), 0.5, axis=0),
            tdask.smooth(x, 0.5, axis=1),
        ]
        self.assertEqual(len({build().name, *(o.name for o in others)}), 1 + len(others))

    def test_one_chain_per_block_of_series(self):
        # Each link depends on its own chunk and on the link before it in its
        # block of series, and on nothing of another block.
        x = da.from_array(numpy.ones((40, 4), numpy.float32), chunks=(10, 2))
        graph = dict(tdask.smooth(x, 0.5, axis=0).dask)
        links = {k: v for k, v in graph.items() if k[0].startswith("trelvane-smooth-link-")}
        self.assertEqual(sorted(k[1:] for k in links), [(t, s) for t in range(4) for s in range(2)])
        for key, task in links.items():
            t, s = key[1:]
            before = task[3]
            self.assertEqual(task[1], (x.name, t, s))
            self.assertEqual(before, None if t == 0 else (key[0], t - 1, s))

    def test_links_are_pure(self):
        # A link run twice on the same inputs gives the same bits, and leaves
        # its inputs (the chunk, the factors, the running values) as they were.
        rng = numpy.random.default_rng(6)
        series, alpha = special_block(rng, (50, 3))
        x = da.from_array(series, chunks=(20, 3))
        graph = dict(tdask.smooth(x, alpha, axis=0).dask)
        link = next(v for k, v in graph.items() if k[0].startswith("trelvane-smooth-link-") and k[1] == 1)
        function, _, _, _, *rest = link
        chunk, factors = series[20:40].copy(), alpha[20:40].copy()
        running = numpy.array([1.5, numpy.nan, -numpy.inf])
        before = (series[:20].copy(), running)  # what the link before returns
        saved = [chunk.copy(), factors.copy(), running.copy()]
        runs = [function(chunk, factors, before, *rest) for _ in range(2)]
        for got, was in zip((chunk, factors, running), saved):
            numpy.testing.assert_array_equal(got.view(numpy.uint8), was.view(numpy.uint8))
        numpy.testing.assert_array_equal(bits(runs[0][0]), bits(runs[1][0]))
        numpy.testing.assert_array_equal(runs[0][1].view(numpy.uint64), runs[1][1].view(numpy.uint64))
        numpy.testing.assert_array_equal(
            bits(runs[0][0]), bits(trelvane.smooth(chunk, factors, axis=0, initial=running))
        )


class Refusals(unittest.TestCase):
    """Refused when the graph is built, with what to do instead."""

    def test_arrays(self):
        f32 = numpy.zeros((20, 4), numpy.float32)
        x = da.from_array(f32, chunks=(5, 2))
        unknown = da.from_array(f32, chunks=(5, 2))[da.from_array(numpy.ones(20, bool), chunks=5)]
        cases = [
            (
                "float64",
                lambda: tdask.smooth(x.astype(numpy.float64), 0.5, axis=0),
                TypeError,
                "series has dtype float64, not float32",
            ),
            ("a numpy array", lambda: tdask.smooth(f32, 0.5), TypeError, "dask.array.from_array"),
            (
                "alpha float64",
                lambda: tdask.smooth(x, numpy.zeros((20, 4)), axis=0),
                TypeError,
                "alpha has dtype float64",
            ),
            (
                "alpha of dask float64",
                lambda: tdask.smooth(x, da.zeros((20, 4), chunks=5), axis=0),
                TypeError,
                "alpha has dtype float64",
            ),
            (
                "alpha not broadcasting",
                lambda: tdask.smooth(x, numpy.zeros((20, 3), numpy.float32)),
                ValueError,
                r"x has shape \(20, 4\) but alpha has shape \(20, 3\), which does not broadcast",
            ),
            (
                "alpha of more dimensions",
                lambda: tdask.smooth(x, numpy.zeros((1, 20, 4), numpy.float32)),
                ValueError,
                "does not broadcast",
            ),
            ("alpha a list", lambda: tdask.smooth(x, [0.5] * 4), TypeError, "not list"),
            ("alpha a string", lambda: tdask.smooth(x, "0.5"), TypeError, "not str"),
            ("axis out of range", lambda: tdask.smooth(x, 0.5, axis=2), ValueError, r"axis 2 is out of range"),
            ("axis a float", lambda: tdask.smooth(x, 0.5, axis=0.0), TypeError, "axis must be a whole number"),
            ("workers 0", lambda: tdask.smooth(x, 0.5, workers=0), ValueError, "workers must be at least 1"),
            ("skipna not a flag", lambda: tdask.smooth(x, 0.5, skipna=1), TypeError, "skipna must be True or False"),
            ("unknown chunks", lambda: tdask.smooth(unknown, 0.5, axis=0), ValueError, "compute_chunk_sizes"),
        ]
        for what, call, error, message in cases:
            with self.subTest(what), self.assertRaisesRegex(error, message):
                call()

    def test_frames(self):
        frame = dd.from_pandas(
            pandas.DataFrame(
                {
                    "k": [1, 2, 1],
                    "v": numpy.zeros(3, numpy.float32),
                    "a": numpy.zeros(3, numpy.float32),
                    "v64": numpy.zeros(3),
                    "t": [1, 2, 3],
                }
            ),
            npartitions=2,
        )
        # A column labelled 0: alpha=0 could be it or the number.
        labelled = dd.from_pandas(
            pandas.DataFrame({"k": [1, 1, 2], "v": numpy.array([1, 2, 3], numpy.float32), 0: numpy.ones(3, "f4")}), 1
        )
        cases = [
            (
                "a pandas frame",
                lambda: tdask.smooth_frame(frame.compute(), "k", "v", 0.5),
                TypeError,
                "must be a dask DataFrame",
            ),
            ("unknown by", lambda: tdask.smooth_frame(frame, "K", "v", 0.5), KeyError, "by: df has no column 'K'"),
            ("unknown value", lambda: tdask.smooth_frame(frame, "k", "w", 0.5), KeyError, "value: df has no column"),
            ("unknown alpha", lambda: tdask.smooth_frame(frame, "k", "v", "b"), KeyError, "alpha: df has no column"),
            (
                "unknown time",
                lambda: tdask.smooth_frame(frame, "k", "v", 0.5, time="T"),
                KeyError,
                "time: df has no column",
            ),
            (
                "value float64",
                lambda: tdask.smooth_frame(frame, "k", "v64", 0.5),
                TypeError,
                r"^df\['v64'\] has dtype float64, not float32; convert it explicitly, e\.g\. df\['v64'\]\.astype",
            ),
            (
                "alpha float64",
                lambda: tdask.smooth_frame(frame, "k", "v", "v64"),
                TypeError,
                r"^df\['v64'\] has dtype float64",
            ),
            (
                "a number that labels a column",
                lambda: tdask.smooth_frame(labelled, "k", "v", 0),
                TypeError,
                r"^alpha 0 is both one number and the label of a column of df: for the number, pass it as a 0-d "
                r"array, e\.g\. numpy\.array\(0, numpy\.float32\)",
            ),
            (
                "a numpy number that labels a column",
                lambda: tdask.smooth_frame(labelled, "k", "v", numpy.float32(0)),
                TypeError,
                "is both one number and the label of a column of df",
            ),
            (
                "alpha None",
                lambda: tdask.smooth_frame(frame, "k", "v", None),
                TypeError,
                "^alpha must be a float32 array or buffer, or one real number, not NoneType$",
            ),
            (
                "an alpha column with a missing value",
                lambda: tdask.smooth_frame(
                    dd.from_pandas(
                        pandas.DataFrame({"k": [1], "v": [1.0], "a": [None]}).astype({"v": "f4", "a": "Float32"}), 1
                    ),
                    "k",
                    "v",
                    "a",
                ).compute(),
                TypeError,
                r"^partition 0: df\['a'\] is a nullable Float32 column with 1 missing value; a factor cannot be missing",
            ),
            ("alpha a list", lambda: tdask.smooth_frame(frame, "k", "v", [0.5]), TypeError, "not list"),
            (
                "skipna not a flag",
                lambda: tdask.smooth_frame(frame, "k", "v", 0.5, skipna="yes"),
                TypeError,
                "skipna must be True or False",
            ),
        ]
        for what, call, error, message in cases:
            with self.subTest(what), self.assertRaisesRegex(error, message):
                call()
        # The number as a 0-d array labels no column: factor 0, every row its instrument's first value.
        got = tdask.smooth_frame(labelled, "k", "v", numpy.array(0, numpy.float32)).compute()
        self.assertEqual(got.tolist(), [1.0, 1.0, 3.0])


def groupby_loop(rows, by, value, alpha, skipna=False):
    """The reference: each instrument's rows, in the frame's order, in one
    call; NaN where the instrument is missing."""
    out = pandas.Series(numpy.nan, index=rows.index, dtype=numpy.float32)
    for _, group in rows.groupby(by, sort=False):
        factors = group[alpha] if isinstance(alpha, str) else alpha
        smoothed = trelvane.smooth(group[value], factors, skipna=skipna)
        out.loc[group.index] = smoothed.to_numpy(dtype=numpy.float32, na_value=numpy.nan)
    return out


class Frames(unittest.TestCase):
    """smooth_frame() against a groupby loop in one process."""

    def rows(self, n=3000, seed=8):
        rng = numpy.random.default_rng(seed)
        rows = pandas.DataFrame(
            {
                "instrument": rng.integers(0, 25, n).astype(numpy.float64),
                "price": (100 + rng.standard_normal(n).cumsum()).astype(numpy.float32),
                "alpha": rng.uniform(0, 1, n).astype(numpy.float32),
                "time": numpy.arange(n) // 3,
            }
        )
        rows.loc[rows.index < n // 6, "instrument"] %= 5  # 5..24 only later
        rows.loc[rows.index >= 2 * n // 3, "instrument"] += 100  # 100..124 in the last third: others end
        rows.loc[n - 40 :, "instrument"] = 200  # first seen in the last partition
        rows.loc[n - 7, "instrument"] = 300  # a single row
        rows.loc[[5, n // 2], "instrument"] = numpy.nan  # no instrument
        rows.loc[[17, n - 1], "price"] = numpy.nan, numpy.inf
        return rows

    def assertSame(self, got, want, what):
        self.assertTrue(got.index.equals(want.index), what)
        self.assertEqual((got.dtype, got.name), (numpy.float32, "price"), what)
        numpy.testing.assert_array_equal(bits(got.to_numpy()), bits(want.to_numpy()), what)

    def test_against_a_groupby_loop(self):
        rows = self.rows()
        for partitions in (1, 2, 7):
            frame = dd.from_pandas(rows, npartitions=partitions, sort=False)
            for what, alpha in [("a column", "alpha"), ("a number", 0.125), ("span=12", trelvane.factor(span=12))]:
                for time_column in (None, "time"):
                    got = tdask.smooth_frame(frame, "instrument", "price", alpha, time=time_column)
                    self.assertEqual(got.divisions, frame.divisions)
                    self.assertSame(
                        got.compute(),
                        groupby_loop(rows, "instrument", "price", alpha),
                        f"{partitions} partitions, alpha {what}, time {time_column}",
                    )
        # Times as the index, sorted: partitions of known divisions.
        indexed = rows.assign(time=numpy.arange(len(rows))).set_index("time")
        frame = dd.from_pandas(indexed, npartitions=4)
        self.assertTrue(frame.known_divisions)
        got = tdask.smooth_frame(frame, "instrument", "price", "alpha", time="time")
        self.assertEqual(got.divisions, frame.divisions)
        self.assertSame(got.compute(), groupby_loop(indexed, "instrument", "price", "alpha"), "times as the index")

    def test_strings_as_instruments_and_missing_values(self):
        rows = self.rows(seed=9)
        rows["instrument"] = rows["instrument"].map(lambda k: None if k != k else f"X{k:g}")
        rows["price"] = rows["price"].astype("Float32")
        rows.loc[rows.index % 11 == 0, "price"] = pandas.NA
        frame = dd.from_pandas(rows, npartitions=5, sort=False)
        got = tdask.smooth_frame(frame, "instrument", "price", "alpha", skipna=True)
        self.assertSame(
            got.compute(), groupby_loop(rows, "instrument", "price", "alpha", skipna=True), "strings, skipna"
        )
        with self.assertRaisesRegex(
            TypeError,
            r"partition \d+: df\['price'\] is a nullable Float32 column with \d+ missing values; pass skipna=True",
        ):
            tdask.smooth_frame(frame, "instrument", "price", "alpha").compute()

    def test_times_that_go_back(self):
        # An instrument's time going back, within a partition or from one
        # partition to the next, is refused, naming where; without time the
        # rows' order is the order.
        rows = self.rows(n=600)
        key = rows.loc[350, "instrument"]
        mine = rows.index[rows["instrument"] == key]
        last_in_0, (first_in_1, second_in_1) = mine[mine < 300][-1], mine[mine >= 300][:2]
        time_of = lambda row: rows.loc[row, "time"]
        for what, row, message in [
            (
                "within a partition",
                second_in_1,
                f"partition 1 is not in time order: instrument {key!r} has " f"time -1 after {time_of(first_in_1)}$",
            ),
            (
                "across partitions",
                first_in_1,
                f"partition 1 is not in time order: instrument {key!r} has "
                f"time -1 after {time_of(last_in_0)} in an earlier partition",
            ),
        ]:
            shuffled = rows.copy()
            shuffled.loc[row, "time"] = -1
            frame = dd.from_pandas(shuffled, npartitions=2, sort=False)
            with self.subTest(what), self.assertRaisesRegex(ValueError, message):
                tdask.smooth_frame(frame, "instrument", "price", 0.5, time="time").compute()
            # The order of the rows is the order when no times are given.
            self.assertSame(
                tdask.smooth_frame(frame, "instrument", "price", 0.5).compute(),
                groupby_loop(shuffled, "instrument", "price", 0.5),
                what,
            )

    def test_missing_times(self):
        # A row of an instrument without a time (NaT, NaN) is refused: it
        # would hide a step back in time. Rows without an instrument need none.
        day = lambda d: pandas.Timestamp(f"2024-01-0{d}")
        for what, times, partitions, message in [
            (
                "NaT within a partition",
                [day(2), pandas.NaT, day(1)],
                1,
                r"^partition 0: instrument 'A' has a missing time \(NaT\) in a row",
            ),
            (
                "NaT first in a later partition",
                [day(1), day(3), pandas.NaT, day(2)],
                2,
                r"^partition 1: instrument 'A' has a missing time \(NaT\) in a row",
            ),
            ("NaT alone", [pandas.NaT, day(1), day(2)], 1, r"^partition 0: instrument 'A' has a missing time"),
            (
                "NaN as a time",
                [2.0, numpy.nan, 1.0],
                1,
                r"^partition 0: instrument 'A' has a missing time \(nan\) in a row",
            ),
        ]:
            rows = pandas.DataFrame(
                {
                    "instrument": ["A"] * len(times),
                    "price": numpy.arange(len(times), dtype=numpy.float32),
                    "time": times,
                }
            )
            frame = dd.from_pandas(rows, npartitions=partitions, sort=False)
            with self.subTest(what), self.assertRaisesRegex(ValueError, message):
                tdask.smooth_frame(frame, "instrument", "price", 0.5, time="time").compute()
            if what == "NaN as a time":  # (dask takes no NaT in an index)
                indexed = dd.from_pandas(rows.set_index("time"), npartitions=partitions, sort=False)
                with self.subTest(what, time="the index"), self.assertRaisesRegex(ValueError, message):
                    tdask.smooth_frame(indexed, "instrument", "price", 0.5, time="time").compute()
        rows = pandas.DataFrame(
            {"instrument": ["A", None, "A"], "price": numpy.float32([1, 2, 3]), "time": [day(1), pandas.NaT, day(2)]}
        )
        got = tdask.smooth_frame(dd.from_pandas(rows, npartitions=1), "instrument", "price", 0.5, time="time")
        numpy.testing.assert_array_equal(got.compute().to_numpy(), numpy.float32([1, numpy.nan, 2]))


# --- a worker lost, and more data than the workers' memory ------------------


def generated(block_id, rows, columns, seed, hold=None):
    """Chunk block_id of a series made chunk by chunk; chunk hold[0] waits
    for the file hold[1] first."""
    if hold is not None and block_id[0] == hold[0]:
        deadline = time.monotonic() + 120
        while not os.path.exists(hold[1]) and time.monotonic() < deadline:
            time.sleep(0.01)
    rng = numpy.random.default_rng([seed, *block_id])
    chunk = rng.random((rows, columns), numpy.float32)
    chunk -= numpy.float32(0.5)
    return chunk


def generated_array(rows, columns, blocks, seed, hold=None):
    """A dask array of blocks chunks (time, series) of rows x columns
    each, each made by its own task that depends on nothing (a task that
    reads a chunk from storage is the same kind of task)."""
    name = f"generated-{seed}-{rows}-{columns}-{blocks}-{hold}"
    layer = {(name, *b): (generated, b, rows, columns, seed, hold) for b in numpy.ndindex(*blocks)}
    return da.Array(
        HighLevelGraph.from_collections(name, layer, dependencies=()),
        name,
        ((rows,) * blocks[0], (columns,) * blocks[1]),
        meta=numpy.empty((0, 0), numpy.float32),
    )


def checksum(block):
    return numpy.array([[zlib.crc32(numpy.ascontiguousarray(block))]], numpy.uint64)


class LostWorker(SameBits, unittest.TestCase):
    def test_a_worker_killed_in_the_middle_of_a_chain(self):
        # One chain of 40 time chunks, its 20th held back: once chunks 0..19
        # are done, the worker holding chunk 19's output (and the running
        # values after it) is killed. Dask computes what it held again, from
        # the start of the chain, and the result is still that of one call.
        chunks, rows, columns = 40, 500, 6
        with tempfile.TemporaryDirectory() as folder:
            flag = os.path.join(folder, "go")
            x = generated_array(rows, columns, (chunks, 1), 11, hold=(20, flag))
            y = client.persist(tdask.smooth(x, 0.0625, axis=0))
            outputs = {f.key[1]: f for f in futures_of(y)}
            deadline = time.monotonic() + 60
            while not all(outputs[k].status == "finished" for k in range(20)):
                self.assertLess(time.monotonic(), deadline, "the chain did not reach chunk 20")
                time.sleep(0.01)
            ((holder,),) = client.who_has([outputs[19]]).values()
            pids = client.run(os.getpid)
            os.kill(pids[holder], signal.SIGKILL)
            open(flag, "w").close()
            got = y.compute()
            self.assertNotIn(holder, client.scheduler_info()["workers"])
        series = numpy.concatenate([generated((k, 0), rows, columns, 11) for k in range(chunks)])
        self.assertSameBits(got, trelvane.smooth(series, 0.0625, axis=0), "after the worker was lost")


class LargerThanMemory(unittest.TestCase):
    """An input four times the workers' memory, generated chunk by chunk on
    the workers, smoothed and reduced per chunk (a CRC-32 of each output
    chunk): the checksums of the same chunks smoothed from their carried
    running values in this process, with every worker under its limit."""

    LIMIT = 256 * 2**20  # per worker; each starts at about 110 MiB
    # The chain is slower than the tasks that make the chunks, which Dask
    # runs ahead of it: those chunks wait, spilled to disk once the data
    # held passes the target (a quarter of the limit: a worker starts at
    # 110 MiB).
    MEMORY = {"distributed.worker.memory.target": 0.25}

    def test_four_times_the_workers_memory(self):
        rows, columns, time_chunks, series_blocks = 2**15, 32, 256, 2  # chunks of 4 MiB
        with tempfile.TemporaryDirectory() as folder, dask.config.set(self.MEMORY), local_cluster(
            threads_per_worker=1, memory_limit=self.LIMIT, local_directory=folder
        ) as small, Client(small) as near:
            limits = [w["memory_limit"] for w in near.scheduler_info()["workers"].values()]
            self.assertEqual(limits, [self.LIMIT] * 2)
            x = generated_array(rows, columns, (time_chunks, series_blocks), 12)
            self.assertGreaterEqual(x.nbytes, 4 * sum(limits))
            sums = tdask.smooth(x, 0.01, axis=0).map_blocks(checksum, chunks=(1, 1), dtype=numpy.uint64)
            pids = near.run(os.getpid)
            got = sums.compute()
            self.assertEqual(near.run(os.getpid), pids, "a worker was restarted")
            peaks = near.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
        for address, peak in peaks.items():
            self.assertLess(peak, self.LIMIT, f"the peak memory of worker {address}: {peak // 2**20} MiB")
        want = numpy.empty((time_chunks, series_blocks), numpy.uint64)
        for s in range(series_blocks):
            running = None
            for t in range(time_chunks):
                out, running = trelvane.smooth(
                    generated((t, s), rows, columns, 12), 0.01, axis=0, initial=running, return_state=True
                )
                want[t, s] = checksum(out)[0, 0]
        numpy.testing.assert_array_equal(got, want)


if __name__ == "__main__":
    unittest.main()
