"""Builds the trelvane package (see pyproject.toml).

CMake builds the native engine (trelvane._engine, a CPython extension) and
the library from this repository's CMakeLists.txt (tests and examples off),
so that they carry the exactness options of every other build; its install
rules decide what goes into the package:
    cmake --install BUILD --component python --strip --prefix STAGE
and the wheel packs STAGE/trelvane. The version is the header's, as
cmake -P cmake/version.cmake prints it.
The wheel is tagged cpXY-cpXY-PLATFORM (the extension is built for this
interpreter). A build that cannot make the extension fails and names what
is missing: never a package without its engine.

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
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.abspath(os.environ.get("TRELVANE_BUILD_BASE") or os.path.join(ROOT, "build", "pip"))
LIBRARIES = ("libTrelvane.so", "Trelvane.dll", "libTrelvane.dylib")
os.makedirs(BUILD_BASE, exist_ok=True)


CMAKE = os.environ.get("CMAKE", "cmake")
LABEL = os.environ.get("TRELVANE_LOCAL_VERSION", "")


def cmake(*args, **kwargs):
    try:
        return subprocess.run([CMAKE, *args], check=True, **kwargs)
    except FileNotFoundError:
        raise RuntimeError(f"{CMAKE} not found: building trelvane needs CMake 3.21 or later "
                           "and a C++ compiler") from None
    except subprocess.CalledProcessError as e:
        raise RuntimeError(f"CMake failed ({e}): see its messages above") from None


def project_version():
    """The version as CMake reads it (VERSION+LABEL for a labelled build)."""
    return cmake(f"-DTRELVANE_LOCAL_VERSION={LABEL}", "-P", os.path.join(ROOT, "cmake", "version.cmake"),
                 capture_output=True, text=True).stdout.strip()


def cmake_package():
    """Builds the engine and the library, and returns the staged package folder."""
    build = os.path.join(BUILD_BASE, "cmake")
    stage = os.path.join(BUILD_BASE, "stage")
    header = os.path.join(sysconfig.get_paths()["include"], "Python.h")
    if not os.path.exists(header):
        raise RuntimeError(f"Python.h not found ({header}): building trelvane's native engine needs "
                           "the Python headers; install python3-dev (scripts/deps.sh test)")
    cmake("-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
          "-DTRELVANE_BUILD_TESTS=OFF", "-DTRELVANE_BUILD_EXAMPLES=OFF",
          "-DTRELVANE_BUILD_PYTHON=ON", "-DTRELVANE_REQUIRE_PYTHON=ON",
          f"-DTRELVANE_PYTHON={sys.executable}", f"-DTRELVANE_LOCAL_VERSION={LABEL}")
    cmake("--build", build, "--config", "Release", "--target", "trelvane_engine", "Trelvane",
          "--parallel", str(min(6, os.cpu_count() or 1)))
    shutil.rmtree(stage, ignore_errors=True)
    cmake("--install", build, "--component", "python", "--strip", "--prefix", stage)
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


class with_library(Distribution):
    """Platform-specific: installed into platlib, wheel root not purelib."""

    def has_ext_modules(self):
        return True


class platform_wheel(bdist_wheel):
    """cpXY-cpXY-PLATFORM with the engine; py3-none-PLATFORM for a prebuilt
    library alone (ctypes loads it whatever the CPython ABI)."""

    def get_tag(self):
        tag = super().get_tag()
        return ("py3", "none", tag[2]) if os.environ.get("TRELVANE_PREBUILT") else tag


setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["trelvane"],
    package_data={"trelvane": ["py.typed"]},
    license_files=["LICENSE"],
    distclass=with_library,
    cmdclass={"build_py": build_with_library, "bdist_wheel": platform_wheel},
    options={"build": {"build_base": os.path.join(BUILD_BASE, "setuptools")},
             "egg_info": {"egg_base": BUILD_BASE}},
)
