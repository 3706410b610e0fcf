"""Builds the trelvane package (see pyproject.toml).

CMake builds the native engine (trelvane._engine, a CPython extension) and
the library from this repository's CMakeLists.txt (tests and examples off),
so that they carry the exactness options of every other build; its install
rules decide what goes into the package:
    cmake --install BUILD --component python --strip --prefix STAGE
and the wheel packs STAGE/trelvane. The version is the header's, as
cmake -P cmake/version.cmake prints it.
The wheel is tagged cp311-abi3-PLATFORM on CPython 3.11 and later (the
extension is built on the stable ABI and loads into every later CPython),
cpXY-cpXY-PLATFORM on 3.8 to 3.10 (an extension for this interpreter). A build that cannot make the extension, or whose extension
does not load into this interpreter, fails and names what is missing:
never a package without its engine. An editable install (pip install -e)
is refused, saying what to run instead: it would import the source folder,
which holds neither. The engine is built for the
CPythons that requires-python in pyproject.toml admits (its lower bound); on
an older one, or another implementation, the build stops before CMake runs.

Environment:
  TRELVANE_PREBUILT    a library built elsewhere to package instead, with no
                       engine (the Windows wheels, py3-none-PLATFORM, on the
                       ctypes engine: packaging/windows_wheels.py)
  TRELVANE_BUILD_BASE  setuptools' and CMake's build folder (build/pip)
  TRELVANE_LOCAL_VERSION  a label for the version, VERSION+LABEL (the release
                       marks an uncommitted tree's artefacts "dirty")
  CMAKE                the cmake program (cmake)
"""

import os
import platform
import re
import shutil
import subprocess
import sys
import sysconfig

ROOT = os.path.dirname(os.path.abspath(__file__))


def pyproject(pattern, form):
    """The numbers that pattern finds in pyproject.toml, which reads form."""
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        found = re.search(pattern, f.read(), re.M)
    if not found:
        raise RuntimeError(f"pyproject.toml must read {form}")
    return [int(n) for n in found.groups()]


def oldest_python():
    """The oldest version that requires-python admits, as (3, minor)."""
    (oldest,) = pyproject(r'^requires-python = ">=3\.(\d+)"', 'requires-python = ">=3.A"')
    return 3, oldest


def check_python():
    """Stops, before anything is built, on a CPython the engine is not
    built and tested for."""
    oldest = oldest_python()
    if sys.version_info[:2] >= oldest and platform.python_implementation() == "CPython":
        return
    raise SystemExit(
        f"trelvane builds its native engine for CPython {oldest[0]}.{oldest[1]} and later "
        f"(requires-python in pyproject.toml); this is {platform.python_implementation()} "
        f"{platform.python_version()}: nothing was built."
    )


def check_setuptools():
    """Setuptools older than [build-system] asks for reads none of [project]:
    it would build a package named UNKNOWN with no requires-python."""
    import setuptools

    (least,) = pyproject(r'"setuptools>=(\d+)"', 'requires = ["setuptools>=N", ...]')
    if int(setuptools.__version__.split(".")[0]) < least:
        raise SystemExit(
            f"trelvane's build needs setuptools {least} or later, and this interpreter has "
            f"{setuptools.__version__}: nothing was built"
        )


if not os.environ.get("TRELVANE_PREBUILT"):  # else nothing is built for this interpreter (py3-none)
    check_python()
check_setuptools()

from setuptools import Distribution, setup  # not at the top: after check_setuptools(): an old one would build UNKNOWN
from setuptools.command.build_py import build_py  # not at the top: after check_setuptools()
from setuptools.command.develop import develop  # not at the top: after check_setuptools()

try:
    from setuptools.command.editable_wheel import editable_wheel  # not at the top: after check_setuptools()
except ImportError:  # setuptools before 64: pip install -e runs setup.py develop
    editable_wheel = None
from wheel.bdist_wheel import bdist_wheel  # not at the top: after check_setuptools()

BUILD_BASE = os.path.abspath(os.environ.get("TRELVANE_BUILD_BASE") or os.path.join(ROOT, "build", "pip"))
LIBRARIES = ("libTrelvane.so", "Trelvane.dll", "libTrelvane.dylib")
os.makedirs(BUILD_BASE, exist_ok=True)


CMAKE = os.environ.get("CMAKE", "cmake")
LABEL = os.environ.get("TRELVANE_LOCAL_VERSION", "")


def cmake(*args, **kwargs):
    try:
        return subprocess.run([CMAKE, *args], check=True, **kwargs)
    except FileNotFoundError:
        raise RuntimeError(
            f"{CMAKE} not found: building trelvane needs CMake 3.21 or later " "and a C++ compiler"
        ) from None
    except subprocess.CalledProcessError as e:
        raise RuntimeError(f"CMake failed ({e}): see its messages above") from None


def project_version():
    """The version as CMake reads it (VERSION+LABEL for a labelled build)."""
    return cmake(
        f"-DTRELVANE_LOCAL_VERSION={LABEL}",
        "-P",
        os.path.join(ROOT, "cmake", "version.cmake"),
        capture_output=True,
        text=True,
    ).stdout.strip()


def cmake_package():
    """Builds the engine and the library, and returns the staged package folder."""
    build = os.path.join(BUILD_BASE, "cmake")
    stage = os.path.join(BUILD_BASE, "stage")
    header = os.path.join(sysconfig.get_paths()["include"], "Python.h")
    if not os.path.exists(header):
        raise RuntimeError(
            f"Python.h not found ({header}): building trelvane's native engine needs "
            "the Python headers; install python3-dev (scripts/deps.sh test)"
        )
    cmake(
        "-S",
        ROOT,
        "-B",
        build,
        "-DCMAKE_BUILD_TYPE=Release",
        "-DTRELVANE_BUILD_TESTS=OFF",
        "-DTRELVANE_BUILD_EXAMPLES=OFF",
        "-DTRELVANE_BUILD_PYTHON=ON",
        "-DTRELVANE_REQUIRE_PYTHON=ON",
        f"-DTRELVANE_PYTHON={sys.executable}",
        f"-DTRELVANE_LOCAL_VERSION={LABEL}",
    )
    cmake(
        "--build",
        build,
        "--config",
        "Release",
        "--target",
        "trelvane_engine",
        "Trelvane",
        "--parallel",
        str(min(6, os.cpu_count() or 1)),
    )
    shutil.rmtree(stage, ignore_errors=True)
    cmake("--install", build, "--component", "python", "--strip", "--prefix", stage)
    # The engine loads into this interpreter: the package would otherwise
    # fall back to the ctypes engine without a word.
    load = subprocess.run(
        [
            sys.executable,
            "-I",
            "-B",
            "-c",
            "import sys; sys.path.insert(0, sys.argv[1]); " "import trelvane._engine",
            stage,
        ],
        capture_output=True,
        text=True,
        env={k: v for k, v in os.environ.items() if k != "TRELVANE_LIBRARY"},
    )
    if load.returncode != 0:
        why = (load.stderr.strip().splitlines() or [f"exit status {load.returncode}"])[-1]
        raise RuntimeError(f"the native engine CMake built does not load into {sys.executable}: {why}")
    return os.path.join(stage, "trelvane")


class build_with_library(build_py):
    """Copies the package, then what CMake staged (or the prebuilt library
    and _version.py) into it."""

    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "trelvane")
        for name in os.listdir(package):  # what an earlier build of another kind left
            if name in LIBRARIES or name.startswith("_engine."):
                os.remove(os.path.join(package, name))
        prebuilt = os.environ.get("TRELVANE_PREBUILT")
        if prebuilt:
            if os.path.basename(prebuilt) not in LIBRARIES:
                raise RuntimeError(f"TRELVANE_PREBUILT names {prebuilt}, not one of {', '.join(LIBRARIES)}")
            shutil.copyfile(prebuilt, os.path.join(package, os.path.basename(prebuilt)))  # the file, not a link
            with open(os.path.join(package, "_version.py"), "w", encoding="utf-8") as f:
                f.write(f'__version__ = "{project_version()}"\n')
            return
        staged = cmake_package()
        for name in os.listdir(staged):
            shutil.copyfile(os.path.join(staged, name), os.path.join(package, name))


EDITABLE_REFUSED = f"""\
trelvane: an editable install cannot hold the native engine and the library, which CMake builds
into the installed package; the source folder it would import holds neither. Nothing was installed.
Install a copy instead (again after each change):
  python -m pip install --no-build-isolation --no-index .
or import the sources on the ctypes engine, with a library that CMake built:
  PYTHONPATH={os.path.join(ROOT, "python")} TRELVANE_LIBRARY=BUILD/libTrelvane.so python ...
or the package that a build stages, with its engine: PYTHONPATH=BUILD/python-stage"""


def refused(command):
    """command (what pip install -e runs: editable_wheel, or develop) as one
    that stops with EDITABLE_REFUSED."""

    class refused_command(command):
        def run(self):
            raise SystemExit(EDITABLE_REFUSED)

    return refused_command


class with_library(Distribution):
    """Platform-specific: installed into platlib, wheel root not purelib."""

    def has_ext_modules(self):
        return True


class platform_wheel(bdist_wheel):
    """cp311-abi3-PLATFORM with the engine on the stable ABI (_engine.abi3.so,
    what CMake builds for CPython 3.11 on), cpXY-cpXY-PLATFORM with an engine
    for this interpreter alone; py3-none-PLATFORM for a prebuilt library
    alone (ctypes loads it whatever the CPython ABI)."""

    def get_tag(self):
        tag = super().get_tag()
        if os.environ.get("TRELVANE_PREBUILT"):
            return "py3", "none", tag[2]
        package = os.path.join(self.get_finalized_command("build_py").build_lib, "trelvane")
        if any(name.startswith("_engine.abi3.") for name in os.listdir(package)):
            return "cp311", "abi3", tag[2]
        return tag


setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["trelvane"],
    package_data={"trelvane": ["py.typed"]},
    license_files=["LICENSE"],
    distclass=with_library,
    cmdclass={
        "build_py": build_with_library,
        "bdist_wheel": platform_wheel,
        "develop": refused(develop),
        **({"editable_wheel": refused(editable_wheel)} if editable_wheel else {}),
    },
    options={"build": {"build_base": os.path.join(BUILD_BASE, "setuptools")}, "egg_info": {"egg_base": BUILD_BASE}},
)
