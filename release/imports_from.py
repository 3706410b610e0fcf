"""Every module of the package's source imports from the unpacked zip
alone: the list the zip is staged from must not leave one out.

    PYTHONPATH=ZIP_DIR/python python imports_from.py ZIP_DIR/python SOURCE/python/trelvane
"""

import importlib
import os
import pathlib
import sys


def main(zip_dir: str, source: str) -> int:
    inside = os.path.realpath(zip_dir) + os.sep
    for path in sorted(pathlib.Path(source).glob("*.py")):
        name = "trelvane" if path.stem == "__init__" else "trelvane." + path.stem
        where = os.path.realpath(importlib.import_module(name).__file__)
        if not where.startswith(inside):
            print(f"{name} comes from {where}", file=sys.stderr)
            return 1
        print("imports from the zip:", name)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
