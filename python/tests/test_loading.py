"""Loading: where the package looks for the library, what it says when the
library is missing or is another one, and what it imports (numpy and
pandas are optional)."""

import array
import ast
import contextlib
import ctypes.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

from support import ROOT, trelvane
from trelvane import _loading


def built_library():
    """The library file the tests copy: TRELVANE_LIBRARY's, or the package's own."""
    return os.environ.get("TRELVANE_LIBRARY") or os.path.join(os.path.dirname(trelvane.__file__), _loading._NAME)


def libc_path():
    """The file of the C library: it loads, and has no Trelvane."""
    name = ctypes.util.find_library("c")
    if name and os.path.isabs(name):
        return name
    with open("/proc/self/maps") as f:
        for line in f:
            path = line.split()[-1]
            if re.fullmatch(r"libc(\.so\.\d+|-[\d.]+\.so)", os.path.basename(path)):
                return path
    raise AssertionError("cannot find the C library's file")


@contextlib.contextmanager
def loaded_from(path=None):
    """The module loads its library afresh, from path, inside the block."""
    if path is None:
        yield
        return
    with unittest.mock.patch.dict(os.environ, {"TRELVANE_LIBRARY": path}), unittest.mock.patch.object(
        _loading, "_library", None
    ):
        yield


class Loading(unittest.TestCase):
    """Where the module looks for the library, in a fresh interpreter. The
    package sits in python/trelvane/ of a temporary folder, as in the
    release zip."""

    def run_python(self, directory, env_library):
        env = {k: v for k, v in os.environ.items() if k not in ("TRELVANE_LIBRARY", "LD_LIBRARY_PATH")}
        if env_library is not None:
            env["TRELVANE_LIBRARY"] = env_library
        code = (
            "import trelvane, array; print(trelvane.smooth(array.array('f', [10, 11]), "
            "array.array('f', [0, 0.5]))[1], trelvane.library()._name)"
        )
        return subprocess.run([sys.executable, "-c", code], cwd=directory, env=env, capture_output=True, text=True)

    def module_in(self, d):
        """python/trelvane/ in d, without a library; returns python/."""
        package = os.path.dirname(os.path.abspath(trelvane.__file__))
        python = os.path.join(d, "python")
        shutil.copytree(
            package, os.path.join(python, "trelvane"), ignore=shutil.ignore_patterns("__pycache__", "*Trelvane*")
        )
        return python

    def test_places(self):
        built = built_library()
        with tempfile.TemporaryDirectory() as d:
            python = self.module_in(d)
            missing = self.run_python(python, os.path.join(d, "nowhere.so"))
            self.assertNotEqual(missing.returncode, 0)
            self.assertIn("TRELVANE_LIBRARY", missing.stderr)
            self.assertIn("nowhere.so", missing.stderr)
            # The message ends with the way out: a library TRELVANE_LIBRARY
            # can name; without it, also the install that builds one.
            self.assertRegex(
                missing.stderr,
                r"\nOSError: .*\n.*\nTo fix: set TRELVANE_LIBRARY to a file "
                r"that CMake built \(target Trelvane: BUILD/" + re.escape(_loading._NAME),
            )

            alone = self.run_python(python, None)
            self.assertNotEqual(alone.returncode, 0)
            self.assertIn("beside the module", alone.stderr)
            self.assertIn(os.path.join(python, "trelvane", _loading._NAME), alone.stderr)
            self.assertIn(
                "\nTo fix: install the package with its library: pip install . (from the repository), "
                "or name a library that CMake built: TRELVANE_LIBRARY=BUILD/" + _loading._NAME + "\n",
                alone.stderr,
            )

            beside = os.path.join(python, "trelvane", _loading._NAME)
            shutil.copy(built, beside)
            found = self.run_python(python, None)
            self.assertEqual(found.returncode, 0, found.stderr)
            self.assertEqual(found.stdout.split(), ["10.5", beside])

    def test_zip_layout(self):
        # python/trelvane/ with the library in x64/ (x86/ under a 32-bit
        # interpreter), and the other folder empty.
        folder = "x86" if struct.calcsize("P") == 4 else "x64"
        with tempfile.TemporaryDirectory() as d:
            python = self.module_in(d)
            alone = self.run_python(python, None)
            self.assertNotEqual(alone.returncode, 0)
            self.assertIn(os.path.join(d, folder, _loading._NAME), alone.stderr)

            os.mkdir(os.path.join(d, folder))
            zipped = os.path.join(d, folder, _loading._NAME)
            shutil.copy(built_library(), zipped)
            found = self.run_python(python, None)
            self.assertEqual(found.returncode, 0, found.stderr)
            self.assertEqual(found.stdout.split(), ["10.5", zipped])

            # TRELVANE_LIBRARY still comes first, and alone.
            missing = self.run_python(python, os.path.join(d, "nowhere.so"))
            self.assertNotEqual(missing.returncode, 0)
            self.assertNotIn(zipped, missing.stderr)

    def test_zip_folder_by_pointer_size(self):
        here = os.path.dirname(os.path.abspath(trelvane.__file__))
        top = os.path.dirname(os.path.dirname(here))
        name = _loading._NAME
        with unittest.mock.patch.dict(os.environ):
            os.environ.pop("TRELVANE_LIBRARY", None)
            for size, folder in ((4, "x86"), (8, "x64")):
                with self.subTest(f"{8 * size}-bit"):
                    self.assertEqual(
                        _loading._places(size), [os.path.join(here, name), os.path.join(top, folder, name), name]
                    )

    def test_a_bare_name_is_the_file_in_this_folder(self):
        # TRELVANE_LIBRARY=libTrelvane.so names the file in the current
        # folder: that file is loaded, not one that the system's search path
        # (LD_LIBRARY_PATH) would find under the same name; a file that is no
        # library says why.
        built = built_library()
        code = (
            "import trelvane, os; lib = trelvane.library(); "
            "print(lib._name, [l.split()[-1] for l in open('/proc/self/maps') if 'Trelvane' in l][0])"
        )
        with tempfile.TemporaryDirectory() as d:
            here, elsewhere = os.path.join(d, "here"), os.path.join(d, "elsewhere")
            os.makedirs(here)
            os.makedirs(elsewhere)
            shutil.copy(built, os.path.join(here, _loading._NAME))
            shutil.copy(built, os.path.join(elsewhere, _loading._NAME))
            shutil.copy(os.path.join(ROOT, "README.md"), here)
            env = dict(
                os.environ,
                LD_LIBRARY_PATH=elsewhere,
                TRELVANE_LIBRARY=_loading._NAME,
                PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(trelvane.__file__))),
            )
            run = subprocess.run([sys.executable, "-c", code], cwd=here, env=env, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.split(), [os.path.join(here, _loading._NAME)] * 2)
            env["TRELVANE_LIBRARY"] = "README.md"
            run = subprocess.run([sys.executable, "-c", code], cwd=here, env=env, capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn(os.path.join(here, "README.md") + ": ", run.stderr)
            self.assertIn("invalid ELF header", run.stderr)

    def test_a_library_without_the_function(self):
        # A library that loads but has no Trelvane (the C library) is named
        # as such: by library(), and by a call on the ctypes engine (the
        # native engine computes without the library).
        libc = libc_path()
        f = lambda *v: array.array("f", v)
        with loaded_from(libc), self.assertRaisesRegex(OSError, re.escape(libc) + ".*no function Trelvane"):
            trelvane.library()
        if trelvane.engine == "ctypes":
            with loaded_from(libc), self.assertRaisesRegex(
                OSError, "TRELVANE_LIBRARY.*\n.*" + re.escape(libc) + ".*no function Trelvane"
            ):
                trelvane.smooth(f(1), f(0))


class Optional(unittest.TestCase):
    def run_python(self, code):
        package = os.path.dirname(os.path.dirname(os.path.abspath(trelvane.__file__)))
        return subprocess.run(
            [sys.executable, "-c", code],
            cwd=package,
            capture_output=True,
            text=True,
            env=dict(os.environ, PYTHONPATH=package),
        )

    def test_pandas_not_imported(self):
        run = self.run_python(
            "import sys, array, trelvane; "
            "trelvane.smooth(array.array('f', [1]), array.array('f', [0])); "
            "print('pandas' in sys.modules)"
        )
        self.assertEqual(run.stdout.strip(), "False", run.stderr)

    def test_broadcasting_needs_numpy(self):
        # Without numpy a buffer alpha must have series' length; one that
        # would broadcast says why it is refused, and the way out.
        run = self.run_python(
            "import sys; sys.modules['numpy'] = sys.modules['pandas'] = None; "
            "import array, trelvane\n"
            "try: trelvane.smooth(array.array('f', [1, 2, 3]), array.array('f', [0.5]))\n"
            "except ValueError as e: print(e)\n"
            "print(list(trelvane.smooth(array.array('f', [1, 2, 3]), 0.5)))"
        )
        self.assertEqual(
            run.stdout.splitlines(),
            [
                "series has 3 elements but alpha has 1: broadcasting alpha needs numpy "
                "(one factor for every element can be given as a number)",
                "[1.0, 1.5, 2.25]",
            ],
            run.stderr,
        )

    def test_without_numpy_and_pandas(self):
        run = self.run_python(
            "import sys; sys.modules['numpy'] = sys.modules['pandas'] = None; "
            "import array, trelvane; "
            "print(list(trelvane.smooth(array.array('f', [10, 11]), array.array('f', [0, 0.5]), "
            "workers=2)))"
        )
        self.assertEqual(run.stdout.strip(), "[10.0, 10.5]", run.stderr)


class Tree(unittest.TestCase):
    def test_the_package_is_a_tree(self):
        # Every import of a module of the package (at the top, in functions,
        # for types only) points down: no cycle, so that each module loads
        # whole before any other uses it; and no module assigns into another.
        folder = os.path.dirname(os.path.abspath(trelvane.__file__))
        names = {f.rsplit(".", 1)[0] for f in os.listdir(folder) if f.endswith((".py", ".pyi"))}
        imports, assigned = {}, []
        for file in sorted(f for f in os.listdir(folder) if f.endswith(".py")):
            me, found = file[:-3], set()
            with open(os.path.join(folder, file), encoding="utf-8") as f:
                tree = ast.parse(f.read())
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom) and node.level == 1:
                    found |= (
                        {node.module.split(".")[0]}
                        if node.module
                        else {a.name if a.name in names else "__init__" for a in node.names}
                    )
                elif isinstance(node, (ast.Assign, ast.AugAssign, ast.AnnAssign)):
                    for target in getattr(node, "targets", None) or [node.target]:
                        if (
                            isinstance(target, ast.Attribute)
                            and isinstance(target.value, ast.Name)
                            and target.value.id.lstrip("_") in {n.lstrip("_") for n in names}
                        ):
                            assigned.append(f"{file}:{node.lineno}: {target.value.id}.{target.attr}")
            imports[me] = found & names
        self.assertEqual(assigned, [])

        def cycle(name, path):
            for other in sorted(imports.get(name, ())):
                if other in path:
                    return path[path.index(other) :] + [other]
                found = cycle(other, path + [other])
                if found:
                    return found
            return None

        for name in sorted(imports):
            self.assertIsNone(cycle(name, [name]), f"imports in a cycle ({imports})")


if __name__ == "__main__":
    unittest.main()
