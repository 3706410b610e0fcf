"""Checks a trelvane wheel as pip and a user see it:

- the file name, WHEEL (TAG-PLATFORM, not purelib; TAG py3-none for a
  library alone, cp311-abi3 with the native engine on the stable ABI,
  cpXY-cpXY with an engine for one CPython) and METADATA (name, version,
  requires-python as pyproject.toml states it) agree with each other and
  with the version given, a cpXY tag is a CPython that requires-python
  admits, and an abi3 tag goes with the engine _engine.abi3.so;
- RECORD lists every file once with its size and SHA-256, and nothing else;
- the package holds its .py and .pyi files and py.typed as in the source
  tree, _version.py with the version, the one library file LIBRARY (with
  --same-as, byte for byte that file) and, with --engine, the native engine;
- pip installs it for PLATFORM (--platform, --only-binary=:all:, --target)
  and what lands is exactly what the wheel holds.
Prints the installed library's path last.

    "$(cmake -P cmake/python.cmake)" packaging/check_wheel.py WHEEL PLATFORM VERSION LIBRARY
        TARGET_DIR [--same-as FILE] [--tag TAG] [--engine FILE_NAME]
"""

import argparse
import base64
import csv
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "python", "trelvane")


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def requires_python():
    """requires-python in pyproject.toml, as its clauses (">=3.8")."""
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        return clauses(re.search(r'^requires-python = "([^"]*)"', f.read(), re.M)[1])


def clauses(text):
    return sorted(c.strip() for c in text.split(","))


def admits(bounds, minor):
    """Whether the clauses >=3.A and <3.B all admit CPython 3.minor."""
    for c in bounds:
        op, major, bound = re.fullmatch(r"(>=|<)(\d+)\.(\d+)", c).groups()
        if int(major) != 3 or (minor < int(bound) if op == ">=" else minor >= int(bound)):
            return False
    return True


def headers(text):
    fields = {}
    for line in text.split("\n\n")[0].splitlines():
        key, _, value = line.partition(": ")
        fields.setdefault(key, []).append(value)
    return fields


def check(wheel, platform, version, library, same_as, target, tag="py3-none", engine=None):
    problems = []
    want_name = f"trelvane-{version}-{tag}-{platform}.whl"
    if os.path.basename(wheel) != want_name:
        problems.append(f"named {os.path.basename(wheel)}, not {want_name}")
    info = f"trelvane-{version}.dist-info"
    with zipfile.ZipFile(wheel) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        files = {n: z.read(n) for n in names}
    if len(names) != len(files):
        problems.append("a file is in the archive twice")

    wheel_fields = headers(files.get(f"{info}/WHEEL", b"").decode())
    for key, want in (("Wheel-Version", ["1.0"]), ("Root-Is-Purelib", ["false"]), ("Tag", [f"{tag}-{platform}"])):
        if wheel_fields.get(key) != want:
            problems.append(f"WHEEL {key} is {wheel_fields.get(key)}, not {want}")
    meta = headers(files.get(f"{info}/METADATA", b"").decode())
    for key, want in (("Name", ["trelvane"]), ("Version", [version])):
        if meta.get(key) != want:
            problems.append(f"METADATA {key} is {meta.get(key)}, not {want}")
    if "Metadata-Version" not in meta:
        problems.append("METADATA has no Metadata-Version")
    bounds = requires_python()
    got = meta.get("Requires-Python", [])
    if len(got) != 1 or clauses(got[0]) != bounds:
        problems.append(f"METADATA Requires-Python is {got}, not {','.join(bounds)} as in pyproject.toml")
    # The one CPython the engine is built for, or the oldest of the stable ABI's.
    engine_for = re.fullmatch(r"cp3(\d+)-(cp3\1|abi3)", tag)
    if engine_for and not admits(bounds, int(engine_for[1])):
        problems.append(f"tagged {tag}, a CPython that requires-python {','.join(bounds)} excludes")
    if engine and (tag.endswith("-abi3") != engine.startswith("_engine.abi3.")):
        problems.append(f"tagged {tag} with the engine {engine}")

    rows = list(csv.reader(io.StringIO(files.get(f"{info}/RECORD", b"").decode())))
    recorded = {}
    for path, hash_, size in rows:
        if path in recorded:
            problems.append(f"RECORD lists {path} twice")
        recorded[path] = (hash_, size)
    if recorded.get(f"{info}/RECORD") != ("", ""):
        problems.append("RECORD does not list itself without a hash")
    for path, data in files.items():
        if path == f"{info}/RECORD":
            continue
        if path not in recorded:
            problems.append(f"{path} is not in RECORD")
        elif recorded[path] != (digest(data), str(len(data))):
            problems.append(f"{path}: RECORD says {recorded[path]}, the file is " f"{(digest(data), str(len(data)))}")
    problems += [f"RECORD lists {p}, which is not in the wheel" for p in recorded if p not in files]

    package = sorted(p for p in files if not p.startswith(info + "/"))
    # The engine's type stub comes with the engine.
    sources = sorted(
        n for n in os.listdir(SOURCE) if n.endswith(".py") or n == "py.typed" or (engine and n.endswith(".pyi"))
    )
    want_package = sorted(f"trelvane/{n}" for n in sources + ["_version.py", library] + ([engine] if engine else []))
    if package != want_package:
        problems.append(f"the package holds {package}, not {want_package}")
    for name in sources:
        with open(os.path.join(SOURCE, name), "rb") as f:
            if files.get(f"trelvane/{name}") != f.read():
                problems.append(f"trelvane/{name} differs from python/trelvane/{name}")
    if files.get("trelvane/_version.py") != f'__version__ = "{version}"\n'.encode():
        problems.append(f"trelvane/_version.py is {files.get('trelvane/_version.py')!r}")
    if same_as:
        with open(same_as, "rb") as f:
            if files.get(f"trelvane/{library}") != f.read():
                problems.append(f"trelvane/{library} is not {same_as}")

    # pip, for the wheel's platform, into a folder of its own.
    shutil.rmtree(target, ignore_errors=True)
    run = subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "install",
            "--quiet",
            "--no-index",
            "--no-deps",
            "--no-compile",
            "--platform",
            platform,
            "--only-binary=:all:",
            "--target",
            target,
            wheel,
        ],
        capture_output=True,
        text=True,
    )
    if run.returncode != 0:
        problems.append(f"pip install failed: {run.stderr.strip()}")
    else:
        landed = {}
        for top, _, names in os.walk(target):
            for n in names:
                path = os.path.relpath(os.path.join(top, n), target).replace(os.sep, "/")
                with open(os.path.join(top, n), "rb") as f:
                    landed[path] = f.read()
        # pip adds its own bookkeeping to the dist-info folder and rewrites RECORD.
        added = {f"{info}/{n}" for n in ("INSTALLER", "REQUESTED", "RECORD", "direct_url.json")}
        for path in sorted(set(files) | set(landed)):
            if path in added:
                continue
            if path not in landed:
                problems.append(f"pip did not install {path}")
            elif path not in files:
                problems.append(f"pip installed {path}, which is not in the wheel")
            elif landed[path] != files[path]:
                problems.append(f"pip installed {path} with other contents")
    for p in problems:
        print(f"FAIL {os.path.basename(wheel)}: {p}")
    if not problems:
        print(f"ok   {os.path.basename(wheel)}: " + ", ".join(package))
        print(os.path.join(target, "trelvane", library))
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("wheel")
    parser.add_argument("platform")
    parser.add_argument("version")
    parser.add_argument("library")
    parser.add_argument("target")
    parser.add_argument("--same-as")
    parser.add_argument("--tag", default="py3-none")
    parser.add_argument("--engine")
    a = parser.parse_args()
    sys.exit(0 if check(a.wheel, a.platform, a.version, a.library, a.same_as, a.target, a.tag, a.engine) else 1)


if __name__ == "__main__":
    main()
