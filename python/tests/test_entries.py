"""One bad argument, every entry, one message: smooth() on a numpy array
(the native fast path, then the rules), on a buffer, on a pandas Series and
DataFrame, trelvane.dask's smooth() and smooth_frame(), and a Smoother.
The array entry's message is the reference; an entry that takes no such
argument, or reads it otherwise, is a row of GAPS, never a skipped case.
Dask names its series x, so its messages say x where the others say
series. The graph of a Dask call is only built: its refusals come first."""

import array
import sys
import unittest

from support import numpy, pandas, trelvane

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


def frame_call(alpha=0.5, **kw):
    df = dd.from_pandas(pandas.DataFrame({"k": [1, 1, 2, 2], "v": SERIES}), npartitions=2)
    return tdask.smooth_frame(df, "k", "v", alpha, **kw)


def smoother_call(alpha=0.5, out=None, axis=-1, **kw):
    return trelvane.Smoother(axis=axis, **kw)(SERIES.copy(), alpha, out)


# entry: smooth(alpha, **arguments) on that entry's data
ENTRIES = {
    "ndarray": lambda alpha=0.5, **kw: trelvane.smooth(SERIES.copy(), alpha, **kw),
    "array('f')": lambda alpha=0.5, **kw: trelvane.smooth(array.array("f", SERIES), alpha, **kw),
    "Series": lambda alpha=0.5, **kw: trelvane.smooth(pandas.Series(SERIES), alpha, **kw),
    "DataFrame": lambda alpha=0.5, **kw: trelvane.smooth(FRAME, alpha, **kw),
    "Dask array": lambda alpha=0.5, **kw: tdask.smooth(da.from_array(SERIES, chunks=2), alpha, **kw),
    "Dask frame": frame_call,
    "Smoother": smoother_call,
}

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
    **{
        ("Dask frame", c): "a str or None names a column of df: alpha: df has no column"
        for c in ("alpha a str", "alpha None")
    },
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
        ("Smoother", c): NO_INITIAL + " (a Smoother carries its own running values)"
        for c in ("initial True", "initial a str", "initial float32", "initial masked")
    },
}


def modules_entered(call, alpha):
    """The package's modules that alpha itself (by identity) is handed to
    from another module, in order, once for each such call: a module that
    appears twice was asked about alpha twice."""
    entered = []

    def profile(frame, event, arg):
        module = frame.f_globals.get("__name__", "")
        caller = frame.f_back.f_globals.get("__name__", "") if frame.f_back else ""
        if (
            event == "call"
            and module.startswith("trelvane")
            and caller != module
            and any(value is alpha for value in frame.f_locals.values())
        ):
            entered.append(module)

    sys.setprofile(profile)
    try:
        call(alpha=alpha)
    except (TypeError, ValueError, KeyError):
        pass
    finally:
        sys.setprofile(None)
    return entered


def answer(call, arguments):
    """(the exception's type name, its message), or "a result"."""
    try:
        call(**arguments)
    except (TypeError, ValueError, KeyError) as e:
        return type(e).__name__, str(e.args[0]) if e.args else ""
    return "a result"


class SameMessage(unittest.TestCase):
    def test_every_entry(self):
        for what, arguments in CASES:
            want = answer(ENTRIES["ndarray"], arguments)
            for entry, call in ENTRIES.items():
                with self.subTest(what, entry=entry):
                    gap = GAPS.get((entry, what))
                    if gap is not None and gap.startswith("takes no"):
                        with self.assertRaisesRegex(TypeError, "unexpected keyword argument"):
                            call(**arguments)  # the entry has no such parameter
                        continue
                    got = answer(call, arguments)
                    if gap is not None:  # refused in the entry's own words
                        self.assertNotEqual(got, "a result", gap)
                        self.assertIn(gap.rpartition(": ")[2], got[1])
                        continue
                    if entry.startswith("Dask") and got != "a result":
                        got = got[0], got[1].replace("x has", "series has").replace("for x of", "for series of")
                    self.assertEqual(got, want)

    def test_alpha_enters_each_module_once(self):
        # Followed from the entry: no module is asked about alpha again
        # once it has handed alpha on (a rule asked twice is a rule in two
        # places). (None, True and False are other arguments' values too:
        # their identity tells nothing.)
        alphas = [("0.5", 0.5), ("0.1", 0.1), ("float32", numpy.full(N, 0.5, numpy.float32))]
        alphas += [
            (what, a["alpha"])
            for what, a in CASES
            if "alpha" in a and not any(a["alpha"] is x for x in (None, True, False, numpy.True_, numpy.False_))
        ]
        for entry, call in ENTRIES.items():
            for what, alpha in alphas:
                with self.subTest(what, entry=entry):
                    entered = modules_entered(call, alpha)
                    self.assertEqual(len(entered), len(set(entered)), " > ".join(entered))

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
                    answer(lambda alpha=0.5, **kw: _front.fallback(SERIES.copy(), alpha, **kw), arguments),
                )


if __name__ == "__main__":
    unittest.main()
