"""One bad argument, every entry, one message: smooth() on a numpy array
(the native fast path, then the rules), on a buffer, on a pandas Series and
DataFrame, trelvane.dask's smooth() and smooth_frame(), and a Smoother.
The array entry's message is the reference; an entry that takes no such
argument, or reads it otherwise, is a row of GAPS, never a skipped case.
Dask names its series x, so its messages say x where the others say
series. The graph of a Dask call is only built: its refusals come first.
Both engines run it; on the ctypes engine Dask and the Smoother refuse
every call (they need the native engine's running values)."""

import array
import sys
import unittest

from support import NATIVE, numpy, pandas, trelvane

import dask.array as da
import dask.dataframe as dd

import trelvane.dask as tdask

N = 4
SERIES = numpy.array([1, 3, 5, 7], numpy.float32)
FRAME = pandas.DataFrame({"a": SERIES, "b": SERIES * 2})


def masked():
    return numpy.ma.masked_array(numpy.full(N, 0.5, numpy.float32), [0, 1, 0, 0])


def read_only():
    out = numpy.empty(N, numpy.float32)
    out.flags.writeable = False
    return out


def frame_call(series=SERIES, alpha=0.5, **kw):
    df = dd.from_pandas(pandas.DataFrame({"k": [1, 1, 2, 2], "v": series}), npartitions=2)
    return tdask.smooth_frame(df, "k", "v", alpha, **kw)


def smoother_call(series=None, alpha=0.5, out=None, axis=-1, **kw):
    return trelvane.Smoother(axis=axis, **kw)(SERIES.copy() if series is None else series, alpha, out)


def own(series, kind):
    """The series a case gives (None: the entry's own, of SERIES), in the
    entry's kind where one holds it."""
    if series is None:
        return kind(SERIES.copy())
    try:
        return kind(series)
    except (TypeError, ValueError):
        return series  # (a kind that cannot hold it: the case as it stands)


# entry: smooth(series=its own data, alpha, **arguments) on that entry's data
ENTRIES = {
    "ndarray": lambda series=None, alpha=0.5, **kw: trelvane.smooth(own(series, lambda s: s), alpha, **kw),
    "array('f')": lambda series=None, alpha=0.5, **kw: trelvane.smooth(
        array.array("f", SERIES) if series is None else series, alpha, **kw
    ),
    "Series": lambda series=None, alpha=0.5, **kw: trelvane.smooth(own(series, pandas.Series), alpha, **kw),
    "DataFrame": lambda series=None, alpha=0.5, **kw: trelvane.smooth(
        FRAME if series is None else pandas.DataFrame({"a": series, "b": series}), alpha, **kw
    ),
    "Dask array": lambda series=None, alpha=0.5, **kw: tdask.smooth(
        da.from_array(SERIES if series is None else series, chunks=2), alpha, **kw
    ),
    "Dask frame": lambda series=None, **kw: frame_call(SERIES if series is None else series, **kw),
    "Smoother": smoother_call,
}
NEEDS_NATIVE = ("Dask array", "Dask frame", "Smoother")

# (what, the arguments): each with one bad argument, or one that every
# entry takes (workers=2**70: an upper bound like any other).
CASES = [
    ("alpha True", dict(alpha=True)),
    ("alpha numpy.bool_", dict(alpha=numpy.bool_(False))),
    ("alpha a str", dict(alpha="0.5")),
    ("alpha None", dict(alpha=None)),
    ("alpha complex", dict(alpha=0.5 + 1j)),
    ("alpha of another length", dict(alpha=numpy.full(N - 1, 0.5, numpy.float32))),
    ("alpha of more dimensions", dict(alpha=numpy.full((2, N), 0.5, numpy.float32))),
    ("alpha float64", dict(alpha=numpy.full(N, 0.5))),
    ("alpha masked", dict(alpha=masked())),
    ("alpha 0-d float32", dict(alpha=numpy.array(0.25, numpy.float32))),
    ("alpha 0-d masked", dict(alpha=numpy.ma.masked_array(numpy.float32(0.25), True))),
    ("alpha a Series", dict(alpha=pandas.Series(numpy.full(N, 0.25, numpy.float32)))),
    ("alpha a Series with NA", dict(alpha=pandas.Series([0.5, None, 0.5, 0.5], dtype="Float32"))),
    ("series float64", dict(series=SERIES.astype(numpy.float64))),
    ("series a list", dict(series=[1.0, 3.0, 5.0, 7.0])),
    ("series 0-d", dict(series=numpy.array(1, numpy.float32))),
    ("series masked, no skipna", dict(series=numpy.ma.masked_array(SERIES, [0, 1, 0, 0]))),
    ("series nullable with NA", dict(series=pandas.array([1.0, None, 5.0, 7.0], dtype="Float32"))),
    ("an unknown keyword", dict(foo=1)),
    # Two faults: the first one smooth() checks is the one refused.
    ("series float64, axis out of range", dict(series=SERIES.astype(numpy.float64), axis=3)),
    ("alpha float64 of another length", dict(alpha=numpy.ones(N - 1))),
    ("alpha True, axis out of range", dict(alpha=True, axis=5)),
    ("axis a float", dict(axis=0.0)),
    ("axis True", dict(axis=True)),
    ("axis out of range", dict(axis=1)),
    ("axis far out of range", dict(axis=2**70)),
    ("skipna 1", dict(skipna=1)),
    ("skipna None", dict(skipna=None)),
    ("workers 0", dict(workers=0)),
    ("workers -1", dict(workers=-1)),
    ("workers 2**70", dict(workers=2**70)),
    ("workers True", dict(workers=True)),
    ("workers a float", dict(workers=2.0)),
    ("out float64", dict(out=numpy.empty(N))),
    ("out read-only", dict(out=read_only())),
    ("out of another length", dict(out=numpy.empty(N + 1, numpy.float32))),
    ("out masked", dict(out=numpy.ma.masked_array(numpy.empty(N, numpy.float32)))),
    ("initial True", dict(initial=True)),
    ("initial a str", dict(initial="0")),
    ("initial float32", dict(initial=numpy.zeros((), numpy.float32))),
    ("initial masked", dict(initial=numpy.ma.masked_array(numpy.zeros(())))),
]

PANDAS = ("Series", "DataFrame")
NO_OUT, NO_INITIAL = "takes no out", "takes no initial"
# (entry, case) -> why the entry answers otherwise; a message (a start of
# it) where it refuses in its own words.
GAPS = {
    **{
        (e, c): "a DataFrame's alpha is by label, never an array by position: " "alpha must be a DataFrame like series"
        for e in ("DataFrame",)
        for c in ("alpha of another length", "alpha of more dimensions", "alpha float64")
    },
    **{
        (e, c): "pandas data runs along its index: axis does not apply to pandas data"
        for e in PANDAS
        for c in ("axis out of range", "axis far out of range")
    },
    **{
        (e, c): "pandas gives a new result: out cannot be used with pandas data"
        for e in PANDAS
        for c in ("out float64", "out read-only", "out of another length", "out masked")
    },
    **{("Dask array", c): NO_OUT for c in ("out float64", "out read-only", "out of another length", "out masked")},
    **{("Dask array", c): NO_INITIAL for c in ("initial True", "initial a str", "initial float32", "initial masked")},
    **{("Dask frame", c): "a str or None names a column of df: alpha: df has no column" for c in ("alpha a str",)},
    **{
        ("Dask frame", c): "alpha is a column or one number: alpha must be a column of df or one number"
        for c in ("alpha of another length", "alpha of more dimensions", "alpha float64")
    },
    **{
        ("Dask frame", c): "takes no axis"
        for c in ("axis a float", "axis True", "axis out of range", "axis far out of range")
    },
    **{
        ("Dask frame", c): "takes no workers"
        for c in ("workers 0", "workers -1", "workers 2**70", "workers True", "workers a float")
    },
    **{("Dask frame", c): NO_OUT for c in ("out float64", "out read-only", "out of another length", "out masked")},
    **{("Dask frame", c): NO_INITIAL for c in ("initial True", "initial a str", "initial float32", "initial masked")},
    **{
        ("Dask frame", c): "takes no axis"
        for c in ("series float64, axis out of range", "alpha True, axis out of range")
    },
    **{
        (e, c): "pandas data runs along its index: axis does not apply to pandas data"
        for e in PANDAS
        for c in ("series float64, axis out of range", "alpha True, axis out of range")
    },
    ("Dask frame", "an unknown keyword"): "takes no foo",
    ("Smoother", "an unknown keyword"): "takes no foo",
    ("DataFrame", "alpha float64 of another length"): "by label, never by position: alpha must be a DataFrame like",
    ("Dask frame", "alpha float64 of another length"): "a column or a number: alpha must be a column of df or one",
    **{
        (e, c): "series of Dask's own kinds only: alpha must be a number, a numpy array or a dask array"
        for e in ("Dask array",)
        for c in ("alpha a Series", "alpha a Series with NA")
    },
    **{
        ("Dask frame", c): "a column or a number: alpha must be a column of df or one number"
        for c in ("alpha a Series", "alpha a Series with NA")
    },
    **{
        ("Smoother", c): "no pandas data: alpha must be a float32 array or buffer, or one real number, not Series"
        for c in ("alpha a Series", "alpha a Series with NA")
    },
    # A series given to pandas, Dask or a column of df is data of their kind,
    # with its faults in their words.
    ("Series", "series float64"): "pandas' conversion: e.g. series.astype('float32')",
    ("DataFrame", "series float64"): "each column by its label: series['a'] has dtype float64, not float32",
    ("Dask frame", "series float64"): "the column by its label: df['v'] has dtype float64, not float32",
    ("Series", "series a list"): "pandas.Series makes float64 of it: series has dtype float64",
    ("DataFrame", "series a list"): "the columns are float64: series['a'] has dtype float64",
    ("Dask array", "series a list"): "from_array makes float64 of it: series has dtype float64",
    ("Dask frame", "series a list"): "the column is float64: df['v'] has dtype float64",
    ("Series", "series 0-d"): "pandas.Series holds the 0-d array as an object: series has dtype object",
    ("DataFrame", "series 0-d"): "pandas refuses scalar columns without an index: you must pass an index",
    ("Dask frame", "series 0-d"): "a result: a 0-d column is its value in every row",
    ("Series", "series masked, no skipna"): "a result: pandas reads a masked element as NaN, a value",
    ("DataFrame", "series masked, no skipna"): "a result: as a Series",
    ("Dask array", "series masked, no skipna"): "a result: the graph is built; a masked chunk is refused when computed",
    ("Dask frame", "series masked, no skipna"): "a result: a masked element is NaN in the column, a value",
    ("Series", "series nullable with NA"): "a column: series is a nullable Float32 column with 1 missing value",
    ("DataFrame", "series nullable with NA"): "a column: series['a'] is a nullable Float32 column with 1 missing value",
    ("Dask array", "series nullable with NA"): "from_array: Cannot interpret 'Float32Dtype()' as a data type",
    ("Dask frame", "series nullable with NA"): "a result: missing values are found when the graph is computed",
    **{
        ("Smoother", c): NO_INITIAL + " (a Smoother carries its own running values)"
        for c in ("initial True", "initial a str", "initial float32", "initial masked")
    },
}


def _module_of(frame):
    return frame.f_globals.get("__name__", "") if frame is not None else ""


def modules_visited(call, alpha):
    """The package's modules that handle alpha itself (by identity), in
    order, as (module, function): a call into one (a Python function, or a C
    function of trelvane._engine) from a frame that holds alpha, and a
    return into one that holds alpha and then hands it on again from there
    (a return that only unwinds is left off). A module that appears again
    after another was asked about alpha twice."""
    events = []  # (kind, module, function, the module it comes from)

    def profile(frame, event, arg):
        if event == "call" and any(value is alpha for value in frame.f_locals.values()):
            events.append(("call", _module_of(frame), frame.f_code.co_name, _module_of(frame.f_back)))
        elif event == "c_call" and any(value is alpha for value in frame.f_locals.values()):
            module = getattr(arg, "__module__", None) or getattr(getattr(arg, "__self__", None), "__name__", "")
            if module == "trelvane._engine":
                events.append(("call", module, arg.__name__, _module_of(frame)))
        elif event == "return" and frame.f_back is not None:
            if any(value is alpha for value in frame.f_back.f_locals.values()):
                events.append(("return", _module_of(frame.f_back), frame.f_back.f_code.co_name, ""))

    sys.setprofile(profile)
    try:
        call(alpha=alpha)
    except (TypeError, ValueError, KeyError, RuntimeError):
        pass
    finally:
        sys.setprofile(None)
    modules = []
    for k, (kind, module, function, _) in enumerate(events):
        if kind == "return":
            after = [e for e in events[k + 1 :] if e[0] == "call"]
            if not after or after[0][3] != module:
                continue  # (unwinding: alpha is not handed on from here)
        if (module, function) in TRANSPARENT or not module.startswith("trelvane"):
            continue
        if not modules or modules[-1][0] != module:
            modules.append((module, function))
    return modules


# A visit that is no question about alpha: left out of the sequence.
TRANSPARENT = {
    ("trelvane._engine", "nearest_float32_bits"): (
        "a float factor is rounded by the native engine's own rounding (float32.h), the "
        "fast path's, which the rules call so that both paths round alike"
    ),
}
# (module, function) visits that come back to a module alpha has been in,
# and why they stay.
REVISITS = {
    ("trelvane._engine", "run"): (
        "the fast path declines the call, the rules check it and hand the checked "
        "arrays (a float32 alpha as it is) to the engine's run()"
    ),
    ("trelvane.dask", "smooth"): (
        "Dask asks the rules whether alpha is one number, runs smooth() on a probe of one "
        "element, then builds the graph with alpha: three steps, each in its own module"
    ),
    ("trelvane.dask", "smooth_frame"): "as Dask's smooth()",
    ("trelvane._rules", "fixed_factor_bits"): "the probe's smooth() asks the rules, after Dask's question",
    ("trelvane._rules", "smooth_arrays"): "as above",
    ("trelvane._rules", "refuse_alpha"): "Dask refuses a kind of alpha it does not take, after the probe",
    ("trelvane._rules", "needs_broadcast"): "Dask's graph: alpha's shape on x's, after the probe",
}


def answer(call, arguments):
    """(the exception's type name, its message), or "a result"."""
    try:
        call(**arguments)
    except (TypeError, ValueError, KeyError, RuntimeError) as e:
        return type(e).__name__, str(e.args[0]) if e.args else ""
    return "a result"


class SameMessage(unittest.TestCase):
    def test_every_entry(self):
        for what, arguments in CASES:
            want = answer(ENTRIES["ndarray"], arguments)
            for entry, call in ENTRIES.items():
                with self.subTest(what, entry=entry):
                    if not NATIVE and entry in NEEDS_NATIVE:  # a gap on this engine: every call refused
                        got = answer(call, arguments)
                        self.assertNotEqual(got, "a result")
                        if want == "a result" and (entry, what) not in GAPS:  # (else it says what else is wrong)
                            self.assertIn("needs the native engine", got[1].replace("need the", "needs the"))
                        continue
                    gap = GAPS.get((entry, what))
                    if gap is not None and gap.startswith("takes no"):
                        with self.assertRaisesRegex(TypeError, "unexpected keyword argument"):
                            call(**arguments)  # the entry has no such parameter
                        continue
                    got = answer(call, arguments)
                    if gap is not None and gap.startswith("a result"):
                        self.assertEqual(got, "a result", gap)
                        continue
                    if gap is not None:  # refused in the entry's own words
                        self.assertNotEqual(got, "a result", gap)
                        self.assertIn(gap.rpartition(": ")[2], got[1])
                        continue
                    if entry.startswith("Dask") and got != "a result":
                        got = got[0], got[1].replace("x has", "series has").replace("for x of", "for series of")
                    self.assertEqual(got, want)

    def test_alpha_visits_each_module_once(self):
        # Followed from the entry: no module is asked about alpha again
        # once alpha has left it (a rule asked twice is a rule in two
        # places), but for the REVISITS. (None, True and False are other
        # arguments' values too: their identity tells nothing.)
        alphas = [("0.5", 0.5), ("0.1", 0.1), ("float32", numpy.full(N, 0.5, numpy.float32))]
        alphas += [
            ("a Series", pandas.Series(numpy.full(N, 0.5, numpy.float32))),
            ("a DataFrame", pandas.DataFrame({"a": numpy.full(N, 0.5, numpy.float32), "b": 0.5}, dtype="float32")),
            ("a dask array", da.from_array(numpy.full(N, 0.5, numpy.float32), chunks=2)),
        ]
        alphas += [
            (what, a["alpha"])
            for what, a in CASES
            if "alpha" in a and not any(a["alpha"] is x for x in (None, True, False, numpy.True_, numpy.False_))
        ]
        for entry, call in ENTRIES.items():
            for what, alpha in alphas:
                with self.subTest(what, entry=entry):
                    visited = modules_visited(call, alpha)
                    seen = set()
                    for module, function in visited:
                        if module in seen:
                            self.assertIn((module, function), REVISITS, " > ".join(f"{m}.{f}" for m, f in visited))
                        seen.add(module)

    def test_every_row_is_a_case(self):
        # (a GAPS row for a case or an entry that is not here tests nothing)
        for entry, what in GAPS:
            self.assertIn(entry, ENTRIES)
            self.assertIn(what, dict(CASES))

    def test_the_fast_path_and_the_rules_agree(self):
        # The native call hands what it does not take to the rules: the
        # same answer as the rules' own entry, for every case.
        from trelvane import _front

        for what, arguments in CASES:
            with self.subTest(what):
                self.assertEqual(
                    answer(ENTRIES["ndarray"], arguments),
                    answer(
                        lambda series=None, alpha=0.5, **kw: _front.fallback(own(series, lambda s: s), alpha, **kw),
                        arguments,
                    ),
                )

    def test_a_missing_argument_names_smooth(self):
        # (the native smooth() hands such a call to the rules' function as it
        # came: its refusal names the function the caller called)
        for what, call, message in [
            ("no alpha", lambda: trelvane.smooth(SERIES), "smooth() missing 1 required positional argument: 'alpha'"),
            ("no arguments", lambda: trelvane.smooth(), "smooth() missing 2 required positional arguments"),
            ("a fourth one by position", lambda: trelvane.smooth(SERIES, 0.5, None, 0), "smooth() takes from 2 to 3"),
        ]:
            with self.subTest(what):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertTrue(str(caught.exception).startswith(message), caught.exception)


if __name__ == "__main__":
    unittest.main()
