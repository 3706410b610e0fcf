"""What the type hints refuse, as the package does at run time: each call
below is a mypy error of the code that its ignore names, for the one
argument it changes from a call in types_check.py. mypy --strict (test
python_types) reports an ignore that silences nothing, so a call that
type-checks fails the test; never run."""

import array
import datetime

import numpy

import trelvane
from types_check import Labelled  # pandas data to the hints

floats = array.array("f", [10, 11, 12])
block = numpy.zeros((4, 100), numpy.float32)
times = numpy.array(["2024-01-02T09:00", "2024-01-02T09:05"], "datetime64[s]")
smoother = trelvane.Smoother()


# Not float32 data: a list, float64, bytes, ints, as series, alpha and out.
# (mypy names the overload nearest to some calls: arg-type, type-var.)
numbers = [10.0, 11.0, 12.0]
doubles = numpy.zeros(3)
raw = bytearray(12)
ints = array.array("i", [1, 2, 3])
trelvane.smooth(numbers, floats)  # type: ignore[call-overload]
trelvane.smooth(floats, numbers)  # type: ignore[call-overload]
trelvane.smooth(floats, floats, numbers)  # type: ignore[call-overload]
trelvane.smooth(block, block, out=numbers)  # type: ignore[call-overload]
smoother(numbers, floats)  # type: ignore[call-overload]
smoother(floats, numbers)  # type: ignore[call-overload]
smoother(floats, floats, numbers)  # type: ignore[call-overload]
trelvane.smooth(doubles, floats)  # type: ignore[arg-type]
trelvane.smooth(floats, doubles)  # type: ignore[arg-type]
trelvane.smooth(floats, floats, doubles)  # type: ignore[type-var]
trelvane.smooth(block, block, out=doubles)  # type: ignore[type-var]
smoother(doubles, floats)  # type: ignore[arg-type]
smoother(floats, doubles)  # type: ignore[arg-type]
smoother(floats, floats, doubles)  # type: ignore[type-var]
trelvane.smooth(raw, floats)  # type: ignore[call-overload]
trelvane.smooth(floats, raw)  # type: ignore[call-overload]
trelvane.smooth(floats, floats, raw)  # type: ignore[call-overload]
trelvane.smooth(block, block, out=raw)  # type: ignore[call-overload]
smoother(raw, floats)  # type: ignore[call-overload]
smoother(floats, raw)  # type: ignore[call-overload]
smoother(floats, floats, raw)  # type: ignore[call-overload]
trelvane.smooth(ints, floats)  # type: ignore[arg-type]
trelvane.smooth(floats, ints)  # type: ignore[arg-type]
trelvane.smooth(floats, floats, ints)  # type: ignore[type-var]
trelvane.smooth(block, block, out=ints)  # type: ignore[type-var]
smoother(ints, floats)  # type: ignore[arg-type]
smoother(floats, ints)  # type: ignore[arg-type]
smoother(floats, floats, ints)  # type: ignore[type-var]
trelvane.smooth(numbers, 0.1)  # type: ignore[call-overload]
trelvane.smooth(doubles, 0.1)  # type: ignore[arg-type]
trelvane.smooth(floats, "0.1")  # type: ignore[call-overload]
trelvane.smooth(floats, None)  # type: ignore[call-overload]
trelvane.smooth(Labelled(), 0.1, floats)  # type: ignore[call-overload]
smoother(Labelled(), 0.1)  # type: ignore[call-overload]
smoother(floats, Labelled())  # type: ignore[call-overload]
# axis and workers: whole numbers.
trelvane.smooth(block, block, axis=0.5)  # type: ignore[call-overload]
trelvane.smooth(block, block, workers="2")  # type: ignore[call-overload]
trelvane.Smoother(axis=0.5)  # type: ignore[arg-type]
trelvane.Smoother(workers="2")  # type: ignore[arg-type]
# factor(): one real number, by name; factors(): times and a halflife.
trelvane.factor(span="10")  # type: ignore[arg-type]
trelvane.factor(halflife=datetime.timedelta(minutes=5))  # type: ignore[arg-type]
trelvane.factor(0.1)  # type: ignore[misc]
trelvane.factors(["2024-01-02T09:00"], "5min")  # type: ignore[list-item]
trelvane.factors("2024-01-02", "5min")  # type: ignore[arg-type]
trelvane.factors(times, None)  # type: ignore[call-overload]
trelvane.factors(times, [5])  # type: ignore[call-overload]
