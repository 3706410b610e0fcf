"""The parts of bench/python_bench.py, one job a module:

  timer      medians of samples, the cores other processes kept busy
  loops      numba's loops, giving the library's bits
  engine     the engine under test: its threads a call, its kernel sets
  shapes     the cells, their data, and the check of numba's bits
  sections   the sections' tables (causes: where a threaded call's time goes)
  table      the engine's table: every cell, both layouts, each kernel set
  spinners   the busy cores' pass
  verdicts   the targets, met or missed

bench/dask_bench.py uses the timer too.
"""
