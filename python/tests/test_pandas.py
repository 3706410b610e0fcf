"""pandas: Series and DataFrames in and out, on their index and labels,
alpha aligned by label or position, and every refusal."""

import unittest
import unittest.mock

from support import NATIVE, bits, block, numpy, pandas, trelvane
from trelvane import _rules


@unittest.skipIf(pandas is None, "pandas is not installed")
class Pandas(unittest.TestCase):
    def frame(self, seed=7):
        s, a = block((3, 25), seed=seed)
        index = pandas.date_range("2026-01-01", periods=25, freq="min", name="time")
        columns = pandas.Index(["ABC", "DEF", "GHI"], name="instrument")
        return (
            pandas.DataFrame(s.T, index=index, columns=columns),
            pandas.DataFrame(a.T, index=index, columns=columns),
        )

    def test_series(self):
        series, alpha = self.frame()
        s, a = series["DEF"], alpha["DEF"]
        want = trelvane.smooth(s.to_numpy(), a.to_numpy())
        for factors in (a, a.to_numpy()):
            got = trelvane.smooth(s, factors)
            self.assertIsInstance(got, pandas.Series)
            self.assertEqual(got.name, "DEF")
            self.assertTrue(got.index.equals(s.index))
            self.assertEqual(got.dtype, numpy.float32)
            numpy.testing.assert_array_equal(bits(got.to_numpy()), bits(want))

    def test_dataframe(self):
        series, alpha = self.frame()
        for workers in (1, 2, None):
            got = trelvane.smooth(series, alpha, workers=workers)
            self.assertIsInstance(got, pandas.DataFrame)
            self.assertTrue(got.index.equals(series.index))
            self.assertTrue(got.columns.equals(series.columns))
            self.assertEqual(list(got.dtypes), [numpy.float32] * 3)
            for column in series.columns:
                want = trelvane.smooth(series[column].to_numpy(), alpha[column].to_numpy())
                numpy.testing.assert_array_equal(bits(got[column].to_numpy()), bits(want), column)

    def per_column(self, series, alpha_of):
        """The reference: a 1-D numpy call for each column, with the factors
        alpha_of(label) gives."""
        return {c: trelvane.smooth(series[c].to_numpy(), alpha_of(c)) for c in series.columns}

    def assertFrameBits(self, got, series, want, what):
        self.assertIsInstance(got, pandas.DataFrame, what)
        self.assertTrue(got.index.equals(series.index), what)
        self.assertTrue(got.columns.equals(series.columns), what)
        self.assertEqual(list(got.dtypes), [numpy.float32] * series.shape[1], what)
        for k, column in enumerate(series.columns):
            numpy.testing.assert_array_equal(bits(got.iloc[:, k].to_numpy()), bits(want[column]), f"{what}: {column}")

    def test_dataframe_with_a_series_alpha(self):
        # One factor per row, shared by every column: a float32 Series on
        # the frame's index, such as factors() of it.
        series, alpha = self.frame()
        halflife = trelvane.factors(series.index, "3min")
        self.assertIsInstance(halflife, pandas.Series)
        cases = [
            ("a column of alpha", alpha["DEF"]),
            ("factors() of the index", halflife),
            ("nullable Float32, none missing", alpha["GHI"].astype("Float32")),
        ]
        for what, factors in cases:
            want = self.per_column(series, lambda c: factors.to_numpy(numpy.float32))
            for workers in (1, 2, None):
                self.assertFrameBits(
                    trelvane.smooth(series, factors, workers=workers), series, want, f"{what}, workers {workers}"
                )
        # The rules hand the engine the Series' own values, seen (rows, 1)
        # and read with stride 0 for every column: no copy per column.
        factors = alpha["DEF"]
        with unittest.mock.patch.object(_rules, "run", wraps=_rules.run) as run:
            trelvane.smooth(series, factors)
        read = run.call_args.args[1]
        self.assertEqual(read.shape, series.shape)
        self.assertEqual(read.strides[1], 0)
        self.assertTrue(numpy.shares_memory(read, factors.to_numpy()))

    def test_dataframe_alpha_aligned_by_label(self):
        # alpha's columns in any order are matched to series' by label.
        series, alpha = self.frame()
        want = self.per_column(series, lambda c: alpha[c].to_numpy())
        for order in (["GHI", "ABC", "DEF"], ["GHI", "DEF", "ABC"], ["ABC", "GHI", "DEF"]):
            shuffled = alpha[order]
            for workers in (1, None):
                self.assertFrameBits(
                    trelvane.smooth(series, shuffled, workers=workers),
                    series,
                    want,
                    f"alpha in order {order}, workers {workers}",
                )
            self.assertEqual(list(shuffled.columns), order)  # alpha itself is not reordered
        # Labels that appear twice: taken as they stand when the order is
        # the same, by position.
        twice = pandas.Index(["ABC", "ABC", "GHI"])
        s, a = series.set_axis(twice, axis=1), alpha.set_axis(twice, axis=1)
        want = {k: trelvane.smooth(series.iloc[:, k].to_numpy(), alpha.iloc[:, k].to_numpy()) for k in range(3)}
        got = trelvane.smooth(s, a)
        for k in range(3):
            numpy.testing.assert_array_equal(bits(got.iloc[:, k].to_numpy()), bits(want[k]), f"duplicates, column {k}")
        # A column of another dtype is named by its label, wherever it is.
        with self.assertRaisesRegex(TypeError, r"alpha\['DEF'\] has dtype float64"):
            trelvane.smooth(series, alpha.astype({"DEF": "float64"})[["DEF", "GHI", "ABC"]])

    def test_initial_aligned_by_label(self):
        # A Series initial holds a running value per column, matched by label
        # as alpha's columns are; a plain array is taken by position.
        if not NATIVE:
            self.skipTest("running values need the native engine")
        frame = pandas.DataFrame({"a": [1.0, 2.0], "b": [1.0, 2.0], "c": [1.0, 2.0]}, dtype="float32")
        in_order = numpy.array([10.0, 20.0, 30.0])
        want = trelvane.smooth(frame, 0.5, initial=in_order)
        numpy.testing.assert_array_equal(want.iloc[0].to_numpy(), [5.5, 10.5, 15.5])
        for what, initial in [
            ("the same order", pandas.Series(in_order, index=list("abc"))),
            ("another order", pandas.Series({"c": 30.0, "a": 10.0, "b": 20.0})),
        ]:
            with self.subTest(what):
                got, state = trelvane.smooth(frame, 0.5, initial=initial, return_state=True)
                numpy.testing.assert_array_equal(bits(got.to_numpy()), bits(want.to_numpy()), what)
                numpy.testing.assert_array_equal(state, [3.75, 6.25, 8.75])
        for what, initial, message in [
            (
                "other labels",
                pandas.Series({"a": 1.0, "b": 2.0, "x": 3.0}),
                r"^initial has other labels than series' columns: .*\(missing from initial: \['c'\]; not in series: \['x'\]\)$",
            ),
            (
                "a label twice",
                pandas.Series([1.0, 2.0, 3.0], index=list("aab")),
                r"^initial has other labels than series' columns: .*missing from initial: \['c'\]\)$",
            ),
            ("a Series for one series", None, r"^initial for a Series is one running value, not a Series$"),
        ]:
            with self.subTest(what), self.assertRaisesRegex(ValueError if initial is not None else TypeError, message):
                if initial is None:
                    trelvane.smooth(frame["a"], 0.5, initial=pandas.Series([1.0], index=["a"]))
                else:
                    trelvane.smooth(frame, 0.5, initial=initial)

    def test_empty_frames(self):
        # No rows or no columns: an empty float32 frame with the same labels,
        # whatever the kind of alpha.
        for rows, columns in ((0, 3), (5, 0), (0, 0)):
            series = pandas.DataFrame(numpy.zeros((rows, columns), numpy.float32))
            factors = [
                ("one number", 0.5),
                ("a Series", pandas.Series(numpy.full(rows, 0.5, numpy.float32))),
                ("a DataFrame", series + numpy.float32(0.5)),
            ]
            for what, alpha in factors:
                with self.subTest(f"{rows} x {columns}, {what}"):
                    got = trelvane.smooth(series, alpha)
                    self.assertEqual(got.shape, (rows, columns))
                    self.assertTrue(got.columns.equals(series.columns))
                    self.assertEqual(list(got.dtypes), [numpy.float32] * columns)

    def test_nullable_float32(self):
        series, alpha = self.frame()
        s = series["ABC"].astype("Float32")
        want = trelvane.smooth(series["ABC"].to_numpy(), alpha["ABC"].to_numpy())
        numpy.testing.assert_array_equal(bits(trelvane.smooth(s, alpha["ABC"]).to_numpy()), bits(want))
        s[3] = pandas.NA
        with self.assertRaisesRegex(TypeError, r"nullable Float32 .* 1 missing value; pass skipna=True") as caught:
            trelvane.smooth(s, alpha["ABC"])
        self.assertNotIn("fillna", str(caught.exception))  # a fill drags the average
        nullable = series.astype({"DEF": "Float32"})
        for rows, count in (([0], "1 missing value;"), ([0, 4], "2 missing values;")):
            nullable.iloc[rows, 1] = pandas.NA
            with self.subTest(count), self.assertRaisesRegex(
                TypeError, r"series\['DEF'\] is a nullable Float32 column with " + count
            ) as caught:
                trelvane.smooth(nullable, alpha)
            # Dropping rows of one column would misalign it with the others.
            self.assertNotIn("dropna", str(caught.exception))

    def test_pandas_alpha_for_an_array(self):
        # A float32 Series or DataFrame as the factors of a numpy series, by position.
        series, alpha = self.frame()
        want = trelvane.smooth(series["ABC"].to_numpy(), alpha["ABC"].to_numpy())
        self.assertEqual(bits(trelvane.smooth(series["ABC"].to_numpy(), alpha["ABC"])).tolist(), bits(want).tolist())
        block_want = trelvane.smooth(series.to_numpy(), alpha.to_numpy(), axis=0)
        numpy.testing.assert_array_equal(bits(trelvane.smooth(series.to_numpy(), alpha, axis=0)), bits(block_want))
        with self.assertRaisesRegex(TypeError, r"alpha has dtype float64.*alpha\.astype\('float32'\)"):
            trelvane.smooth(series["ABC"].to_numpy(), alpha["ABC"].astype("float64"))

    def test_refusals(self):
        series, alpha = self.frame()
        cases = [
            (
                "float64 Series",
                TypeError,
                r"series has dtype float64.*series\.astype\('float32'\)",
                (series["ABC"].astype("float64"), alpha["ABC"]),
                {},
            ),
            (
                "float64 column",
                TypeError,
                r"series\['GHI'\] has dtype float64",
                (series.astype({"GHI": "float64"}), alpha),
                {},
            ),
            (
                "alpha of another index",
                ValueError,
                "another index",
                (series["ABC"], alpha["ABC"].reset_index(drop=True)),
                {},
            ),
            (
                "alpha with other columns",
                ValueError,
                "other labels",
                (series, alpha.set_axis(["x", "y", "z"], axis=1)),
                {},
            ),
            (
                "alpha with other columns, named",
                ValueError,
                r"missing from alpha: \['ABC', 'DEF', 'GHI'\]; not in series: \['x', 'y', 'z'\]",
                (series, alpha.set_axis(["x", "y", "z"], axis=1)),
                {},
            ),
            (
                "alpha with one other column, shuffled",
                ValueError,
                r"other labels.*missing from alpha: \['DEF'\]; not in series: \['x'\]\)$",
                (series, alpha.set_axis(["ABC", "x", "GHI"], axis=1)[["GHI", "x", "ABC"]]),
                {},
            ),
            (
                "alpha with a column twice",
                ValueError,
                r"missing from alpha: \['GHI'\]\)$",
                (series, alpha.set_axis(["ABC", "DEF", "ABC"], axis=1)),
                {},
            ),
            (
                "duplicate labels in another order",
                ValueError,
                r"\['ABC'\] appear more than once, so they cannot be aligned by label",
                (series.set_axis(["ABC", "ABC", "GHI"], axis=1), alpha.set_axis(["ABC", "GHI", "ABC"], axis=1)),
                {},
            ),
            (
                "duplicate labels, as many columns, other counts",
                ValueError,
                r"other labels than series: .*\('ABC' 2 in series, 1 in alpha; 'GHI' 1 in series, 2 in alpha\)$",
                (series.set_axis(["ABC", "ABC", "GHI"], axis=1), alpha.set_axis(["ABC", "GHI", "GHI"], axis=1)),
                {},
            ),
            (
                "a DataFrame alpha for a Series",
                TypeError,
                "^a Series' alpha is one number, a Series on its index, "
                "or a 1-D float32 array or buffer of its length, not a DataFrame$",
                (series["ABC"], alpha),
                {},
            ),
            (
                "a one-column DataFrame alpha for a Series",
                TypeError,
                r"not a DataFrame; its one column is alpha\.iloc\[:, 0\]$",
                (series["ABC"], alpha[["ABC"]]),
                {},
            ),
            (
                "alpha's index in another order",
                ValueError,
                r"^alpha has another index than series: the same labels in another "
                r"order.*alpha\.reindex\(series\.index\)",
                (series, alpha.iloc[::-1]),
                {},
            ),
            (
                "alpha of another shape",
                ValueError,
                r"^series has shape \(\d+, \d+\) but alpha has shape \(\d+, \d+\)$",
                (series, alpha.iloc[:-1]),
                {},
            ),
            (
                "a DataFrame alpha on another index",
                ValueError,
                "^alpha has another index than series$",
                (series, alpha.reset_index(drop=True)),
                {},
            ),
            ("alpha not a DataFrame", TypeError, "alpha must be a DataFrame", (series, alpha.to_numpy()), {}),
            (
                "a Series alpha of another index",
                ValueError,
                "alpha has another index than series$",
                (series, alpha["ABC"].reset_index(drop=True)),
                {},
            ),
            (
                "a Series alpha, its index reversed",
                ValueError,
                r"another index than series: the same labels in another order.*reindex",
                (series, alpha["ABC"].iloc[::-1]),
                {},
            ),
            (
                "a Series alpha for a Series, its index reversed",
                ValueError,
                r"another index than series: the same labels in another order.*reindex",
                (series["ABC"], alpha["ABC"].iloc[::-1]),
                {},
            ),
            (
                "a Series alpha on the columns",
                ValueError,
                "indexed by series' columns.*one factor per row",
                (series, pandas.Series(numpy.float32([0.1, 0.2, 0.3]), index=series.columns)),
                {},
            ),
            (
                "a float64 Series alpha",
                TypeError,
                r"alpha has dtype float64.*alpha\.astype\('float32'\)",
                (series, alpha["ABC"].astype("float64")),
                {},
            ),
            (
                "a Series alpha with a missing value",
                TypeError,
                "alpha is a nullable Float32 column with 1 missing value; a factor cannot be missing",
                (series, alpha["ABC"].astype("Float32").where(lambda x: x.index != x.index[2])),
                {},
            ),
            (
                "out",
                TypeError,
                "out cannot be used",
                (series["ABC"], alpha["ABC"]),
                {"out": numpy.zeros(25, numpy.float32)},
            ),
            ("axis", ValueError, "axis does not apply", (series, alpha), {"axis": 0}),
        ]
        for what, error, message, args, kwargs in cases:
            with self.subTest(what), self.assertRaisesRegex(error, message):
                trelvane.smooth(*args, **kwargs)


if __name__ == "__main__":
    unittest.main()
