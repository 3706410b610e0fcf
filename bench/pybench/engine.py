"""The engine under test: its module, the threads it gives a call, its
kernel sets, and the argument rules' own smooth."""

import contextlib
import importlib

import trelvane


def engine_module():
    for name in ("_native",):
        module = getattr(trelvane, name, None)
        if module is not None and hasattr(module, "run"):
            return module
    try:
        return importlib.import_module("trelvane._engine")
    except ImportError:
        return None


ENGINE = engine_module()


def engine_threads(shape, axis, workers=None):
    """The threads the engine gives a C-ordered call of shape ('-': unknown)."""
    ask = getattr(ENGINE, "_threads", None)
    if ask is None or getattr(trelvane, "engine", "native") != "native":
        return "-"
    return ask(tuple(shape), axis, workers)


def kernel_sets():
    """The kernel sets this machine runs, the one in use first (just it, or
    ["-"], where the engine does not say)."""
    choose = getattr(ENGINE, "_kernels", None)
    if choose is None or getattr(trelvane, "engine", "native") != "native":
        return ["-"]
    current = choose(None)
    names = [current]
    try:
        for name in ("baseline", "avx2", "avx512"):
            if name != current:
                try:
                    choose(name)
                    names.append(name)
                except ValueError:  # not on this CPU
                    pass
    finally:
        choose(current)
    return names


@contextlib.contextmanager
def kernels(name):
    """Calls inside use the kernel set name ("-": the engine's own)."""
    if name == "-":
        yield
        return
    previous = ENGINE._kernels(None)
    ENGINE._kernels(name)
    try:
        yield
    finally:
        ENGINE._kernels(previous)


def rules_smooth():
    """The argument rules' own smooth (the Python path), if the package has one."""
    for name in ("_rules", "rules"):
        module = getattr(trelvane, name, None)
        if module is None:
            try:
                module = importlib.import_module(f"trelvane.{name}")
            except ImportError:
                continue
        if hasattr(module, "smooth") and module.smooth is not trelvane.smooth:
            return module.smooth
    return None
