"""Builds the trelvane package around the library (see pyproject.toml).

The library is built by CMake from this repository's CMakeLists.txt, target
Trelvane only (tests and examples off), so it carries the exactness options
of every other build, and is placed inside the package beside __init__.py.
The version is the one in project(); the package gets it as
trelvane/_version.py. The wheel is tagged py3-none-PLATFORM: ctypes loads
the library, which does not depend on the CPython ABI.

Environment:
  TRELVANE_PREBUILT    a library built elsewhere to package instead (the
                       Windows wheels: packaging/windows_wheels.sh)
  TRELVANE_BUILD_BASE  setuptools' and CMake's build folder (build/pip)
  CMAKE                the cmake program (cmake)
"""

import glob
import os
import re
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.abspath(os.environ.get("TRELVANE_BUILD_BASE") or os.path.join(ROOT, "build", "pip"))
LIBRARIES = ("libTrelvane.so", "Trelvane.dll", "libTrelvane.dylib")
os.makedirs(BUILD_BASE, exist_ok=True)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"^project\(Trelvane VERSION ([0-9.]+)", f.read(), re.MULTILINE)
    if not found:
        raise RuntimeError("no version in project() in CMakeLists.txt")
    return found.group(1)


def cmake_library():
    """Builds target Trelvane and returns the library file's path."""
    cmake = os.environ.get("CMAKE", "cmake")
    build = os.path.join(BUILD_BASE, "cmake")
    try:
        subprocess.run([cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTRELVANE_BUILD_TESTS=OFF", "-DTRELVANE_BUILD_EXAMPLES=OFF"], check=True)
        subprocess.run([cmake, "--build", build, "--config", "Release", "--target", "Trelvane",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
    except FileNotFoundError:
        raise RuntimeError(f"{cmake} not found: building trelvane needs CMake 3.21 or later "
                           "and a C++ compiler") from None
    for name in LIBRARIES:
        found = glob.glob(os.path.join(build, name)) + glob.glob(os.path.join(build, "*", name))
        if found:
            return found[0]
    raise RuntimeError(f"CMake built no library in {build}")


class build_with_library(build_py):
    """Copies the package, then the library and _version.py into it."""

    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "trelvane")
        for name in LIBRARIES:  # a library left by an earlier build of another platform
            if os.path.exists(os.path.join(package, name)):
                os.remove(os.path.join(package, name))
        prebuilt = os.environ.get("TRELVANE_PREBUILT")
        if prebuilt:
            if os.path.basename(prebuilt) not in LIBRARIES:
                raise RuntimeError(f"TRELVANE_PREBUILT names {prebuilt}, not one of {', '.join(LIBRARIES)}")
        source = prebuilt or cmake_library()
        shutil.copyfile(source, os.path.join(package, os.path.basename(source)))  # the file, not a link
        with open(os.path.join(package, "_version.py"), "w", encoding="utf-8") as f:
            f.write(f'__version__ = "{project_version()}"\n')


class with_library(Distribution):
    """Platform-specific: installed into platlib, wheel root not purelib."""

    def has_ext_modules(self):
        return True


class platform_wheel(bdist_wheel):
    """py3-none-PLATFORM: platform-specific, Python-version-independent."""

    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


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
