"""help() on the public API: a real signature, and examples that run as
written. The examples of smooth, Smoother, factor and factors run as
doctests in a namespace of their own (each imports what it uses, as a user
would), on the engine that TRELVANE_ENGINE names (ctest runs both).
Smoother's run on the native engine only: it works on no other
(test_smoother checks the ctypes engine's refusal)."""

import doctest
import inspect
import os
import pydoc
import unittest

from support import NATIVE, trelvane
from trelvane import _front

# (name, the object, its signature without annotations, whether its
# examples run on this engine)
PUBLIC = [
    (
        "smooth",
        trelvane.smooth,
        "(series, alpha, out=None, *, axis=-1, workers=None, skipna=False, initial=None, return_state=False)",
        True,
    ),
    ("Smoother", trelvane.Smoother, "(*, axis=-1, workers=None, skipna=False)", NATIVE),
    ("factor", trelvane.factor, "(*, alpha=None, span=None, com=None, halflife=None)", True),
    ("factors", trelvane.factors, "(times, halflife)", True),
]


def bare(signature):
    """A signature without its annotations, as a string."""
    return str(
        signature.replace(
            parameters=[p.replace(annotation=p.empty) for p in signature.parameters.values()],
            return_annotation=signature.empty,
        )
    )


class Help(unittest.TestCase):
    def test_engine_as_asked(self):
        self.assertEqual(trelvane.engine, os.environ.get("TRELVANE_ENGINE", trelvane.engine))

    def test_signatures(self):
        # The native smooth is a builtin: its signature is the text one it
        # gets with its docstring, and must be the Python function's.
        for name, obj, want, _ in PUBLIC:
            with self.subTest(name):
                self.assertEqual(bare(inspect.signature(obj)), want)
                # help() shows it (annotated on a Python function), not name(...)
                shown = pydoc.render_doc(obj, renderer=pydoc.plaintext).splitlines()
                start = name + "(" + want[1:4]
                self.assertTrue(any(line.strip(" |").startswith(start) for line in shown), shown[:4])
        self.assertEqual(bare(inspect.signature(trelvane.smooth)), bare(inspect.signature(_front.fallback)))

    def test_examples_run(self):
        finder = doctest.DocTestFinder()
        for name, obj, _, here in PUBLIC:
            with self.subTest(name):
                if not here:
                    self.skipTest(f"{name} needs the native engine, and this is {trelvane.engine}")
                runner = doctest.DocTestRunner(verbose=False)
                for test in finder.find(obj, name, globs={}):
                    runner.run(test)
                results = runner.summarize(verbose=False)
                self.assertGreater(results.attempted, 0, f"{name} has no examples on this engine")
                self.assertEqual(results.failed, 0, f"{name}: an example gives another output (above)")


if __name__ == "__main__":
    unittest.main()
