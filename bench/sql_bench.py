"""The SQL extensions' benchmark: trelvane against the built-in sum() over
the same window, the checked form, and (PostgreSQL, on 10^6 rows) a
PL/pgSQL aggregate of the same arithmetic.

    bench/sql_bench.sh [BUILD_DIR]       both databases (build/default by default)
    sql_bench.py sqlite EXTENSION        SQLite only
    sql_bench.py postgresql              PostgreSQL only, on the server that
                                         sql/tests/pg_server.sh starts
    sql_bench.py frames                  PostgreSQL's frames, on that server

Each query is SELECT max(x) over the window function's values (ROWS
UNBOUNDED PRECEDING, partitioned by k, ordered by t), timed by the
database's client; the figure is the median of REPEAT runs. Prints a
Markdown table of milliseconds and ratios, and the load average.

The frames run times trelvane and sum(real) (neither has an inverse
step) over frames of each kind on N and 4N rows of one partition: the
4N / N ratio near 4 for a frame aggregated once per row's step, near 16
for one aggregated again from its first row at every row.
"""

import os
import re
import sqlite3
import statistics
import subprocess
import sys
import time

REPEAT = 3
WINDOW = "OVER (PARTITION BY k ORDER BY t ROWS UNBOUNDED PRECEDING)"
SIZES = [(10**6, 1), (10**6, 1000), (10**7, 1), (10**7, 1000)]


def load():
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg())


def row(cells):
    print("| " + " | ".join(cells) + " |")


def report(title, rows, columns, base, targets):
    """rows: [(size label, {column: ms})]; each column's ratio to base."""
    print(f"\n{title} ({load()})\n")
    row(["rows, partitions"] + columns + [f"{c} / {base}" for c in columns if c != base])
    row(["---"] * (1 + 2 * len(columns) - 1))
    for label, ms in rows:
        row(
            [label]
            + [f"{ms[c]:.0f} ms" if c in ms else "" for c in columns]
            + [f"{ms[c] / ms[base]:.3f}" if c in ms else "" for c in columns if c != base]
        )
    for text, ok in targets(rows):
        print(f"- {text}: {'met' if ok else 'MISSED'}")


def sqlite_bench(extension):
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(os.path.splitext(extension)[0])
    calls = {"sum": "sum(v)", "trelvane": "trelvane(v, 0.25)", "checked": "trelvane(v, 0.25, t)"}
    rows = []
    for n, parts in SIZES[:2]:
        db.execute("DROP TABLE IF EXISTS r")
        db.execute("CREATE TABLE r (k INTEGER, t INTEGER, v REAL)")
        db.execute(
            f"WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < {n - 1}) "
            f"INSERT INTO r SELECT i % {parts}, i, (i * 7919) % 1000 FROM s"
        )
        ms = {}
        for name, call in calls.items():
            times = []
            for _ in range(REPEAT):
                start = time.perf_counter()
                db.execute(f"SELECT max(x) FROM (SELECT {call} {WINDOW} AS x FROM r)").fetchall()
                times.append(1000 * (time.perf_counter() - start))
            ms[name] = statistics.median(times)
        rows.append((f"10^{len(str(n)) - 1}, {parts}", ms))

    def targets(rows):
        for label, ms in rows:
            yield f"SQLite {label}: trelvane within 1.3x of sum ({ms['trelvane'] / ms['sum']:.3f})", ms[
                "trelvane"
            ] <= 1.3 * ms["sum"]

    report("SQLite " + sqlite3.sqlite_version, rows, list(calls), "sum", targets)


PLPGSQL = """
CREATE FUNCTION bench_step(state float8, v real, a real) RETURNS float8 AS $$
BEGIN
  IF v IS NULL THEN RETURN state; END IF;
  IF state IS NULL THEN RETURN v; END IF;
  RETURN state * (1::real - a) + (a * v);
END $$ LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION bench_final(state float8) RETURNS real AS $$
BEGIN RETURN state::real; END $$ LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE;
CREATE AGGREGATE bench_ema(real, real) (SFUNC = bench_step, STYPE = float8, FINALFUNC = bench_final);
"""


def psql(script):
    done = subprocess.run(
        [os.environ["PSQL"], "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1"],
        input=script,
        capture_output=True,
        text=True,
        check=True,
    )
    return done.stdout


def postgresql_bench():
    psql("SET client_min_messages = warning; CREATE EXTENSION IF NOT EXISTS trelvane;" + PLPGSQL)
    calls = {
        "sum": "sum(v)",
        "trelvane": "trelvane(v, 0.25::real)",
        "checked": "trelvane(v, 0.25::real, t)",
        "PL/pgSQL": "bench_ema(v, 0.25::real)",
    }
    version = psql("SHOW server_version;").strip()
    rows = []
    for n, parts in SIZES:
        psql(
            f"DROP TABLE IF EXISTS r; CREATE TABLE r (k int, t bigint, v real);"
            f"INSERT INTO r SELECT i % {parts}, i, (i::bigint * 7919) % 1000 FROM generate_series(0, {n - 1}) i;"
            f"VACUUM ANALYZE r;"
        )
        ms = {}
        for name, call in calls.items():
            if name == "PL/pgSQL" and n > 10**6:
                continue  # 10 s a query: 10^6 rows tell its ratio
            script = (
                "SET work_mem = '2GB'; SET jit = off; SET max_parallel_workers_per_gather = 0;\n"
                "\\timing on\n" + f"SELECT max(x) FROM (SELECT {call} {WINDOW} AS x FROM r) s;\n" * REPEAT
            )
            times = [float(t) for t in re.findall(r"^Time: ([0-9.]+) ms", psql(script), re.M)]
            ms[name] = statistics.median(times)
        rows.append((f"10^{len(str(n)) - 1}, {parts}", ms))

    def targets(rows):
        for label, ms in rows:
            yield f"PostgreSQL {label}: trelvane within 1.15x of sum ({ms['trelvane'] / ms['sum']:.3f})", ms[
                "trelvane"
            ] <= 1.15 * ms["sum"]
            if "PL/pgSQL" in ms:
                yield f"PostgreSQL {label}: >= 2.5x faster than PL/pgSQL ({ms['PL/pgSQL'] / ms['trelvane']:.2f}x)", ms[
                    "PL/pgSQL"
                ] >= 2.5 * ms["trelvane"]
            yield f"PostgreSQL {label}: checked <= 1.05x plain ({ms['checked'] / ms['trelvane']:.3f})", ms[
                "checked"
            ] <= 1.05 * ms["trelvane"]

    report("PostgreSQL " + version, rows, list(calls), "sum", targets)


FRAMES = {
    "ROWS UNBOUNDED PRECEDING": "ROWS UNBOUNDED PRECEDING",
    "to UNBOUNDED FOLLOWING": "ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING",
    "to 10 FOLLOWING": "ROWS BETWEEN UNBOUNDED PRECEDING AND 10 FOLLOWING",
    "ROWS 9 PRECEDING": "ROWS 9 PRECEDING",
    "EXCLUDE CURRENT ROW": "ROWS UNBOUNDED PRECEDING EXCLUDE CURRENT ROW",
}
FRAME_ROWS = 10**4


def frames_bench():
    psql("SET client_min_messages = warning; CREATE EXTENSION IF NOT EXISTS trelvane;")
    print(f"\nPostgreSQL {psql('SHOW server_version;').strip()}, frames of one partition ({load()})\n")
    sizes = [FRAME_ROWS, 4 * FRAME_ROWS]
    labels = [f"{n} rows" for n in sizes]
    row(
        ["frame"]
        + [f"{c}, {label}" for c in ("trelvane", "sum") for label in labels]
        + ["trelvane 4N / N", "sum 4N / N"]
    )
    row(["---"] * (1 + 2 * len(sizes) + 2))
    ms = {}
    for n in sizes:
        psql(
            f"DROP TABLE IF EXISTS r; CREATE TABLE r (t bigint, v real);"
            f"INSERT INTO r SELECT i, (i::bigint * 7919) % 1000 FROM generate_series(0, {n - 1}) i;"
            f"VACUUM ANALYZE r;"
        )
        for name, frame in FRAMES.items():
            for call in ("trelvane(v, 0.25::real)", "sum(v)"):
                script = (
                    "SET jit = off; SET max_parallel_workers_per_gather = 0;\n\\timing on\n"
                    + f"SELECT max(x) FROM (SELECT {call} OVER (ORDER BY t {frame}) AS x FROM r) s;\n" * REPEAT
                )
                times = [float(t) for t in re.findall(r"^Time: ([0-9.]+) ms", psql(script), re.M)]
                ms[name, call[:3], n] = statistics.median(times)
    for name in FRAMES:
        cells = [f"{ms[name, c, n]:.1f} ms" for c in ("tre", "sum") for n in sizes]
        cells += [f"{ms[name, c, sizes[1]] / ms[name, c, sizes[0]]:.1f}" for c in ("tre", "sum")]
        row([name] + cells)


if __name__ == "__main__":
    if sys.argv[1] == "sqlite":
        sqlite_bench(sys.argv[2])
    elif sys.argv[1] == "frames":
        frames_bench()
    else:
        postgresql_bench()
