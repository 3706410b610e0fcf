"""The SQLite extension trelvane against the library's bits.

    test_sqlite.py EXTENSION LIBRARY VECTORS [--fused]

EXTENSION is the built trelvane.so, LIBRARY the library's file, VECTORS
tests/vectors/conformance.txt. With --fused, EXTENSION is a build with
fused multiply-add forced, and the test passes only if the vectors tell it
from the library.
"""

import concurrent.futures
import math
import os
import sqlite3
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from sql_cases import (
    NULL,
    Library,
    bits,
    expected,
    random_rows,
    vectors,
)  # not at the top: found through the path set above
from sql_cases import docs_block  # not at the top: as above
from sql_cases import same as same_bits  # not at the top: as above

EXTENSION, LIBRARY, VECTORS = sys.argv[1:4]
FUSED = "--fused" in sys.argv[4:]

WINDOW = "OVER (PARTITION BY k ORDER BY t ROWS UNBOUNDED PRECEDING)"


def stored(x):
    """x as SQLite takes it: a NaN, which SQLite's REAL cannot hold, as the
    4-byte BLOB of its float32 bits."""
    return bytes.fromhex(bits(x)) if isinstance(x, float) and math.isnan(x) else x


def same(got, want):
    """Bit for bit, a NaN result coming back as NULL (SQLite's)."""
    if got is None and want is not None and math.isnan(want):
        return True
    return same_bits(got, want)


def connect():
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(os.path.splitext(EXTENSION)[0])
    db.enable_load_extension(False)
    return db


def smoothed(db, rows, call="trelvane(v, a)", window=WINDOW):
    """{(k, t): output} of the rows (k, t, v, a), inserted in their order."""
    db.execute("DROP TABLE IF EXISTS r")
    db.execute("CREATE TABLE r (k INTEGER, t INTEGER, v, a)")
    db.executemany("INSERT INTO r VALUES (?, ?, ?, ?)", [(k, t, stored(v), stored(a)) for k, t, v, a in rows])
    return {(k, t): out for k, t, out in db.execute(f"SELECT k, t, {call} {window} FROM r")}


def vector_rows():
    """The vectors as rows: case number, index, series, alpha; and the
    expected outputs by (case, index)."""
    rows, want, names = [], {}, {}
    for k, (name, series, alpha, output) in enumerate(vectors(VECTORS)):
        names[k] = name
        for t, (x, a, o) in enumerate(zip(series, alpha, output)):
            rows.append((k, t, x, a))
            want[(k, t)] = o
    return rows, want, names


def wrong_cases(got, want, names):
    return sorted({names[k] for (k, t), o in want.items() if not same(got[(k, t)], o)})


class Vectors(unittest.TestCase):
    def test_every_nearest_vector_by_bits(self):
        rows, want, names = vector_rows()
        db = connect()
        for call in ("trelvane(v, a)", "trelvane(v, a, t)"):
            with self.subTest(call=call):
                self.assertEqual(wrong_cases(smoothed(db, rows, call), want, names), [])


class Differential(unittest.TestCase):
    """Random rows with NaN, infinities, subnormals, NULLs and factors
    outside 0..1, in shuffled physical order, against the library."""

    def test_random_rows(self):
        library = Library(LIBRARY)
        db = connect()
        for seed in range(3):
            rows = random_rows(seed)
            want = expected(library, rows)
            for window in (
                WINDOW,
                "OVER (PARTITION BY k ORDER BY t)",
                "OVER (PARTITION BY k ORDER BY t ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
            ):
                got = smoothed(db, rows, "trelvane(v, a, t)", window)
                bad = [key for key in want if not same(got[key], want[key])]
                self.assertEqual(bad[:5], [], f"seed {seed}, {window}")

    def test_interleaved_partitions(self):
        # Three partitions, their rows interleaved and the partition's own
        # rows in reverse physical order.
        rows = [(k, t, float(10 * k + t), 0.25) for t in reversed(range(5)) for k in range(3)]
        got = smoothed(connect(), rows)
        library = Library(LIBRARY)
        for k in range(3):
            want = library.smooth([float(10 * k + t) for t in range(5)], [0.25] * 5)
            self.assertEqual([got[(k, t)] for t in range(5)], want)

    def test_values_rounded_once(self):
        # (value as SQLite holds it, its float32): an integer beyond 2**53
        # goes to float directly, not through a double (2**60 + 2**36 + 1
        # would round to 2**60 + 2**36, a tie that goes to 2**60).
        cases = [
            (2**60 + 2**36 + 1, 2.0**60 + 2.0**37),
            (1 + 2**-24 + 2**-52, 1 + 2**-23),
            (1 + 2**-24, 1.0),
            (bytes.fromhex("7f800001"), float("nan")),
            (bytes.fromhex("00000001"), 2.0**-149),
            (1e39, float("inf")),
            (-1e39, float("-inf")),
            (1e-50, 0.0),
            (2, 2.0),
        ]
        db = connect()
        for value, want in cases:
            with self.subTest(value=value):
                (got,) = db.execute("SELECT trelvane(?, NULL) OVER ()", (value,)).fetchone()
                self.assertTrue(same(got, want), f"{got!r} != {want!r}")

    def test_threads(self):
        # Eight threads at once, each with its own connection (SQLite lets
        # the others run while one steps): every one gets the library's bits.
        library = Library(LIBRARY)
        rows = random_rows(11, partitions=4, rows=2000)
        want = expected(library, rows)

        def run(_):
            got = smoothed(connect(), rows, "trelvane(v, a, t)")
            return [key for key in want if not same(got[key], want[key])]

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            self.assertEqual([bad[:3] for bad in pool.map(run, range(8))], [[]] * 8)

    def test_nulls_held(self):
        rows = [(0, 0, NULL, NULL), (0, 1, 4.0, NULL), (0, 2, NULL, NULL), (0, 3, 8.0, 0.5), (0, 4, NULL, 0.5)]
        got = smoothed(connect(), rows)
        self.assertEqual([got[(0, t)] for t in range(5)], [None, 4.0, 4.0, 6.0, 6.0])


class Refusals(unittest.TestCase):
    """Every refusal, with its message."""

    CASES = [
        # (query, message)
        (
            "SELECT trelvane(v, 0.5) OVER (ORDER BY t ROWS 1 PRECEDING) FROM r",
            "trelvane: a frame must start at the partition's first row",
        ),
        (
            "SELECT trelvane(v, 0.5, 0) OVER (ORDER BY t) FROM r",
            "trelvane: the ordering value does not strictly increase (0 after 0)",
        ),
        (
            "SELECT trelvane(v, 0.5, 3 - t) OVER (ORDER BY t) FROM r",
            "trelvane: the ordering value does not strictly increase (1 after 2)",
        ),
        (
            "SELECT trelvane(v, 0.5, 1.5 + (t > 1)) OVER (ORDER BY t) FROM r",
            "trelvane: the ordering value does not strictly increase (2.5 after 2.5)",
        ),
        (
            "SELECT trelvane(v, 0.5, NULLIF(t, 2)) OVER (ORDER BY t) FROM r",
            "trelvane: the ordering value is NULL at row 2 of the frame",
        ),
        (
            "SELECT trelvane(v, 0.5, 'x' || t) OVER (ORDER BY t) FROM r",
            "trelvane: the ordering value at row 1 of the frame is not a number",
        ),
        (
            "SELECT trelvane(v, CASE t WHEN 3 THEN NULL ELSE 0.5 END) OVER (ORDER BY t) FROM r",
            "trelvane: the factor is NULL at row 3 of the frame",
        ),
        (
            "SELECT trelvane(v || '', 0.5) OVER (ORDER BY t) FROM r",
            "trelvane: the value at row 1 of the frame is text, not a number",
        ),
        (
            "SELECT trelvane(v, x'00') OVER (ORDER BY t) FROM r",
            "trelvane: the factor at row 2 of the frame is a blob of other than 4 bytes, not a number",
        ),
    ]

    def test_messages(self):
        db = connect()
        db.execute("CREATE TABLE r (t INTEGER, v REAL)")
        db.executemany("INSERT INTO r VALUES (?, ?)", [(1, 1.0), (2, 2.0), (3, 3.0)])
        for query, message in self.CASES:
            with self.subTest(query=query):
                with self.assertRaises(sqlite3.OperationalError) as caught:
                    db.execute(query).fetchall()
                self.assertEqual(str(caught.exception), message)

    def test_frames_that_start_at_the_first_row(self):
        # Frames that grow from the partition's first row need no inverse.
        db = connect()
        db.execute("CREATE TABLE r (t INTEGER, v REAL)")
        db.executemany("INSERT INTO r VALUES (?, ?)", [(1, 2.0), (2, 4.0), (3, 8.0)])
        for frame, want in [
            ("ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING", [5.5] * 3),
            ("ROWS BETWEEN UNBOUNDED PRECEDING AND 1 FOLLOWING", [3.0, 5.5, 5.5]),
        ]:
            with self.subTest(frame=frame):
                got = db.execute(f"SELECT trelvane(v, 0.5) OVER (ORDER BY t {frame}) FROM r").fetchall()
                self.assertEqual([g for (g,) in got], want)


class Docs(unittest.TestCase):
    def test_example_as_written(self):
        # docs/sql.md's SQLite example, run by the sqlite3 shell from a
        # folder where the extension is, prints what its .out block shows.
        here = os.path.dirname(EXTENSION)
        shown = subprocess.run(
            ["sqlite3"], input=docs_block("sqlite_example.sql"), cwd=here, check=True, capture_output=True, text=True
        )
        self.assertEqual(shown.stderr, "")
        self.assertEqual(shown.stdout, docs_block("sqlite_example.out"))


def fused():
    rows, want, names = vector_rows()
    wrong = wrong_cases(smoothed(connect(), rows), want, names)
    print(f"the fused build gets {len(wrong)} of {len(names)} vectors wrong: {', '.join(wrong)}")
    return 0 if wrong else 1


if __name__ == "__main__":
    if FUSED:
        sys.exit(fused())
    unittest.main(argv=sys.argv[:1], verbosity=2)
