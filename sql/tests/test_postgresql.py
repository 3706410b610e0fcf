"""The PostgreSQL extension trelvane against the library's bits, on the
server that tests/pg_server.sh starts (PGHOST, PSQL):

    pg_server.sh PG_CONFIG STAGE python3 test_postgresql.py LIBRARY VECTORS

Results are compared by float4send, never by their text.
"""

import math
import os
import subprocess
import sys
import unittest
from decimal import Decimal

sys.path.insert(0, os.path.dirname(__file__))
from sql_cases import (
    NULL,
    Library,
    bits,
    expected,
    from_bits,
    random_rows,
    same,
    vectors,
)  # not at the top: found through the path set above
from sql_cases import ROOT, docs_block  # not at the top: as above

LIBRARY, VECTORS = sys.argv[1:3]
PSQL = [os.environ["PSQL"], "-X", "-q", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-f", "-"]
EXTENSION = "SET client_min_messages = warning;\nCREATE EXTENSION IF NOT EXISTS trelvane;\n"
JIT = "SET jit = on; SET jit_above_cost = 0; SET jit_inline_above_cost = 0; SET jit_optimize_above_cost = 0;"
WINDOW = "OVER (PARTITION BY k ORDER BY t ROWS UNBOUNDED PRECEDING)"


def psql(script):
    """The rows that the script prints, each a list of fields."""
    done = subprocess.run(PSQL, input=script, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"psql failed: {done.stderr}")
    return [line.split("\t") for line in done.stdout.splitlines()]


def refusal(query):
    """The message of the error that the query raises."""
    done = subprocess.run(
        PSQL, input="\\set VERBOSITY terse\nSET TimeZone = 'UTC';\n" + query, capture_output=True, text=True
    )
    assert done.returncode != 0, f"no error from {query}"
    return done.stderr.strip().split("ERROR:  ", 1)[-1]


def text(x):
    """A float32 value or a double as PostgreSQL reads it exactly."""
    if x is None:
        return "\\N"
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "Infinity" if x > 0 else "-Infinity"
    return repr(x)  # a double's repr reads back as the same double, and a float32 as itself


def exact(x):
    """A float32 value as the exact decimal that numeric holds."""
    return text(x) if x is None or not math.isfinite(x) else str(Decimal(x))


def table(name, columns, rows):
    """A script that makes the table and loads the rows by COPY."""
    body = "\n".join("\t".join(row) for row in rows)
    return f"CREATE TEMP TABLE {name} ({columns});\nCOPY {name} FROM STDIN;\n{body}\n\\.\n"


def output(field):
    return None if field == "" else from_bits(field)


class Vectors(unittest.TestCase):
    """Every round-to-nearest vector by bits: each overload, the checked
    forms, the array function, with the JIT off and forced."""

    CALLS = [
        "trelvane(s, a)",
        "trelvane(s::float8, a::float8)",
        "trelvane(n, m)",
        "trelvane(s, a, t::bigint)",
        "trelvane(s, a, timestamptz 'epoch' + t * interval '1 ms')",
    ]

    @classmethod
    def setUpClass(cls):
        cls.cases = vectors(VECTORS)
        rows = [
            (str(k), str(t), text(x), text(a), exact(x), exact(a))
            for k, (_, series, alpha, _) in enumerate(cls.cases)
            for t, (x, a) in enumerate(zip(series, alpha))
        ]
        cls.load = EXTENSION + table("v", "k int, t int, s real, a real, n numeric, m numeric", rows[::-1])

    def check(self, got, label, outputs=None):
        outputs = outputs or [output for _, _, _, output in self.cases]
        wrong = sorted({self.cases[k][0] for k, t, o in got if not same(o, outputs[k][t])})
        self.assertEqual(wrong, [], label)

    def numeric_outputs(self):
        """numeric has no -0: the library's outputs for the vectors with
        each -0 read as 0."""
        library = Library(LIBRARY)
        plus = lambda xs: [0.0 if x == 0 else x for x in xs]  # a one-line helper of this test
        return [library.smooth(plus(s), plus(a)) for _, s, a, _ in self.cases]

    def test_windows(self):
        columns = ", ".join(f"encode(float4send({call} {WINDOW}), 'hex')" for call in self.CALLS)
        query = f"SELECT k, t, {columns} FROM v;\n"
        for settings in ("", JIT):
            rows = psql(self.load + settings + query)
            for i, call in enumerate(self.CALLS):
                self.check(
                    [(int(r[0]), int(r[1]), output(r[2 + i])) for r in rows],
                    f"{call}{' with the JIT' if settings else ''}",
                    self.numeric_outputs() if "(n, m)" in call else None,
                )

    def test_arrays(self):
        query = (
            "SELECT k, t - 1, encode(float4send(o), 'hex') FROM (SELECT k, trelvane("
            "array_agg(s ORDER BY t), array_agg(a ORDER BY t)) AS out FROM v GROUP BY k) AS w, "
            "unnest(out) WITH ORDINALITY AS u(o, t);\n"
        )
        rows = psql(self.load + query)
        self.check([(int(k), int(t), output(o)) for k, t, o in rows], "the array function")

    def test_grouped(self):
        # As a plain aggregate over sorted rows, whose transitions the JIT
        # compiles (and inlines from the extension's bitcode): each case's
        # last output.
        query = (
            "SELECT k, encode(float4send(trelvane(s, a)), 'hex') FROM "
            "(SELECT * FROM v ORDER BY k, t) AS sorted GROUP BY k;\n"
        )
        for settings in ("", JIT):
            rows = psql(self.load + settings + query)
            self.check(
                [(int(k), len(self.cases[int(k)][3]) - 1, output(o)) for k, o in rows],
                f"grouped{' with the JIT' if settings else ''}",
            )

    def test_jit_is_used(self):
        plan = psql(self.load + JIT + f"EXPLAIN (ANALYZE) SELECT trelvane(s, a) {WINDOW} FROM v;\n")
        plan = "\n".join(r[0] for r in plan)
        self.assertIn("Inlining true", plan)


def loaded(rows, columns="k int, t int, v float8, a float8"):
    return EXTENSION + table("r", columns, [tuple(str(f) if i < 2 else text(f) for i, f in enumerate(r)) for r in rows])


class Differential(unittest.TestCase):
    """Random rows with NaN, infinities, subnormals, NULLs and factors
    outside 0..1, in shuffled physical order, against the library."""

    def test_random_rows(self):
        library = Library(LIBRARY)
        windows = [WINDOW, "OVER (PARTITION BY k ORDER BY t)"]
        for seed in range(3):
            rows = random_rows(seed)
            want = expected(library, rows)
            columns = ", ".join(f"encode(float4send(trelvane(v, a, t) {w}), 'hex')" for w in windows)
            got = psql(loaded(rows) + f"SELECT k, t, {columns} FROM r;\n")
            for i, window in enumerate(windows):
                bad = [(k, t) for k, t, *outs in got if not same(output(outs[i]), want[(int(k), int(t))])]
                self.assertEqual(bad[:5], [], f"seed {seed}, {window}")

    def test_interleaved_partitions(self):
        # Three partitions, their rows interleaved and each partition's own
        # rows in reverse physical order.
        rows = [(k, t, float(10 * k + t), 0.25) for t in reversed(range(5)) for k in range(3)]
        got = psql(
            loaded(rows) + f"SELECT k, encode(float4send(trelvane(v, a) {WINDOW}), 'hex') " "FROM r ORDER BY k, t;\n"
        )
        library = Library(LIBRARY)
        want = [bits(o) for k in range(3) for o in library.smooth([float(10 * k + t) for t in range(5)], [0.25] * 5)]
        self.assertEqual([o for _, o in got], want)

    def test_sliding_frame_starts_again(self):
        # ROWS 2 PRECEDING: each row's value is the library's on its frame.
        values = [2.0, 4.0, 8.0, 16.0, 32.0]
        rows = [(0, t, v, 0.5) for t, v in enumerate(values)]
        got = psql(
            loaded(rows) + "SELECT encode(float4send(trelvane(v, a) OVER (ORDER BY t ROWS 2 "
            "PRECEDING)), 'hex') FROM r ORDER BY t;\n"
        )
        library = Library(LIBRARY)
        frames = [values[max(0, t - 2) : t + 1] for t in range(5)]
        self.assertEqual([o for (o,) in got], [bits(library.smooth(f, [0.5] * len(f))[-1]) for f in frames])

    def test_no_error_where_the_library_has_a_value(self):
        # (expression, float4send of the result): rounding to real once,
        # beyond real's range an infinity and never an error, NULLs held.
        cases = [
            ("trelvane(9e38::float8, NULL) OVER ()", "7f800000"),
            ("trelvane(-1e39::numeric, NULL) OVER ()", "ff800000"),
            ("trelvane(1e-50::float8, NULL) OVER ()", "00000000"),
            ("trelvane(1.00000005960464477539062500001::numeric, NULL) OVER ()", "3f800001"),
            ("trelvane('NaN'::numeric, NULL) OVER ()", "7fc00000"),
            ("(trelvane(array[3e38, -3e38, 0]::real[], array[0, -1, 0.75]::real[]))[2]", "7f800000"),
            ("(trelvane(array[3e38, -3e38, 0]::real[], array[NULL, -1, 0.75]::real[]))[3]", "7f29456c"),
            ("trelvane(x, 0.5) OVER ()", None),
        ]
        for expression, want in cases:
            with self.subTest(expression=expression):
                (got,) = psql(
                    EXTENSION + f"SELECT encode(float4send({expression}), 'hex') "
                    f"FROM (VALUES (NULL::real)) AS n(x);\n"
                )[0]
                self.assertEqual(got or None, want)

    def test_nulls_held(self):
        rows = [(0, 0, NULL, NULL), (0, 1, 4.0, NULL), (0, 2, NULL, NULL), (0, 3, 8.0, 0.5), (0, 4, NULL, 0.5)]
        got = psql(loaded(rows) + f"SELECT trelvane(v, a) {WINDOW} FROM r;\n")
        self.assertEqual([r[0] for r in got], ["", "4", "4", "6", "6"])


class Factors(unittest.TestCase):
    """trelvane_factor against the Python package's trelvane.factor."""

    def test_python_bits(self):
        import random

        import trelvane

        rng = random.Random(7)
        given = {
            # With those where 2/(span+1) or 1/(1+com) in double lands on a
            # midpoint of floats and then rounds the wrong way.
            "span": [float(s) for s in range(1, 2001)]
            + [rng.uniform(1, 1e6) for _ in range(500)]
            + [1e15 + 1, 2.0**60, 1e30, 1e37, 3e38, 13.884815451281098, 6.840991671478036],
            "com": [0.0, 5e-324, 1e-300, 0.5, 9.0, 6.442407725640549, 2.920495835739018]
            + [rng.uniform(0, 1e4) for _ in range(500)],
            "halflife": [1e-300, 1e-3, 0.5, 1.0, 2.0, 3.0, 1e6, 1e30] + [rng.uniform(0, 100) for _ in range(500)],
        }
        for name, values in given.items():
            listed = ",".join(repr(v) for v in values)
            got = psql(
                EXTENSION + f"SELECT encode(float4send(trelvane_factor({name} => x)), 'hex') "
                f"FROM unnest('{{{listed}}}'::float8[]) WITH ORDINALITY AS u(x, i) ORDER BY i;\n"
            )
            want = [bits(trelvane.factor(**{name: v})) for v in values]
            bad = [(v, g, w) for v, (g,), w in zip(values, got, want) if g != w]
            self.assertEqual(bad[:5], [], name)


class Refusals(unittest.TestCase):
    """Every refusal, with its message."""

    SERIES = "(VALUES (1, 1::real), (2, 2), (3, 3)) AS r(t, v)"
    CASES = [
        # (query, message)
        (
            f"SELECT trelvane(v, 0.5, 0) OVER (ORDER BY t) FROM {SERIES}",
            "the ordering value does not strictly increase (0 after 0)",
        ),
        (
            f"SELECT trelvane(v, 0.5, 3 - t) OVER (ORDER BY t) FROM {SERIES}",
            "the ordering value does not strictly increase (1 after 2)",
        ),
        (
            f"SELECT trelvane(v, 0.5, timestamptz '2024-01-02 09:00Z') OVER (ORDER BY t) FROM {SERIES}",
            "the ordering value does not strictly increase " "(2024-01-02 09:00:00+00 after 2024-01-02 09:00:00+00)",
        ),
        (
            f"SELECT trelvane(v, 0.5, NULLIF(t, 2)) OVER (ORDER BY t) FROM {SERIES}",
            "the ordering value is NULL at row 2 of the frame",
        ),
        (
            f"SELECT trelvane(v, CASE t WHEN 3 THEN NULL ELSE 0.5 END) OVER (ORDER BY t) FROM {SERIES}",
            "the factor is NULL at row 3 of the frame",
        ),
        (
            f"SELECT trelvane(v::numeric, CASE t WHEN 2 THEN NULL ELSE 0.5 END) OVER (ORDER BY t) FROM {SERIES}",
            "the factor is NULL at row 2 of the frame",
        ),
        (
            "SELECT trelvane(array[1, 2, 3]::real[], array[0, 1]::real[])",
            "series and alpha must have the same length, not 3 and 2",
        ),
        ("SELECT trelvane(array[1, NULL, 3]::real[], array[0, 1, 1]::real[])", "series holds a NULL at position 2"),
        ("SELECT trelvane(array[1, 2, 3]::real[], array[0, NULL, 1]::real[])", "alpha holds a NULL at position 2"),
        (
            "SELECT trelvane(array[[1, 2], [3, 4]]::real[], array[0, 1, 1, 1]::real[])",
            "series must be a one-dimensional array, not of 2 dimensions",
        ),
        ("SELECT trelvane_factor()", "give exactly one of span, com or halflife (got none)"),
        (
            "SELECT trelvane_factor(span => 3, halflife => 2)",
            "give exactly one of span, com or halflife (got span and halflife)",
        ),
        ("SELECT trelvane_factor(span => 0.5)", "span must satisfy span >= 1, not 0.5"),
        ("SELECT trelvane_factor(com => -1)", "com must satisfy com >= 0, not -1"),
        ("SELECT trelvane_factor(halflife => 0)", "halflife must satisfy halflife > 0, not 0"),
        ("SELECT trelvane_factor(com => 'Infinity')", "com must be finite, not Infinity"),
        ("SELECT trelvane_factor(halflife => 'NaN')", "halflife must be finite, not NaN"),
        (
            "SELECT trelvane_factor(span => 1e300)",
            "span=1e+300 gives the factor 2/(span+1), which is 0 in float32 (below 1.4e-45): "
            "the result would hold its first value forever",
        ),
    ]

    def test_messages(self):
        for query, message in self.CASES:
            with self.subTest(query=query):
                self.assertEqual(refusal(EXTENSION + query + ";"), message)


class Extension(unittest.TestCase):
    def test_version_and_parallel_safety(self):
        # The version is the project's; no aggregate has a combine or an
        # inverse function, and every one is parallel safe.
        (version,), (unsafe,) = psql(
            EXTENSION + "SELECT extversion FROM pg_extension WHERE extname = 'trelvane';\n"
            "SELECT count(*) FROM pg_aggregate g JOIN pg_proc p ON p.oid = g.aggfnoid "
            "WHERE p.proname = 'trelvane' AND (g.aggcombinefn <> 0 OR g.aggminvtransfn <> 0 "
            "OR p.proparallel <> 's');\n"
        )
        project = subprocess.run(
            ["cmake", "-P", os.path.join(ROOT, "cmake/version.cmake")], capture_output=True, text=True, check=True
        ).stdout.strip()
        self.assertEqual((version, unsafe), (project, "0"))

    def test_example_as_written(self):
        # docs/sql.md's PostgreSQL example, by psql in a new database,
        # prints what its .out block shows.
        psql("CREATE DATABASE example;")  # as a new database that has no trelvane yet
        done = subprocess.run(
            [os.environ["PSQL"], "-X"],
            input=docs_block("postgresql_example.sql"),
            capture_output=True,
            text=True,
            check=True,
            env=dict(os.environ, PGDATABASE="example"),
        )
        self.assertEqual(done.stderr, "")
        self.assertEqual(done.stdout, docs_block("postgresql_example.out"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
