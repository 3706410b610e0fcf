"""Writes the Windows wheels, trelvane-VERSION-py3-none-win32.whl and
-win_amd64.whl, from DLLs built elsewhere (cmake --preset mingw32 / mingw64,
target Trelvane), and prints their paths. setup.py packages each DLL in
place of the library it would build, so the wheels hold what the Linux
wheel holds, the DLL of their architecture instead of libTrelvane.so.

    "$(cmake -P cmake/python.cmake)" packaging/windows_wheels.py X86_DLL X64_DLL [OUT_DIR]
        (OUT_DIR: dist)
"""

import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLATFORMS = (("win32", 0x14C), ("win_amd64", 0x8664))  # wheel tag, PE machine


def machine(dll):
    with open(dll, "rb") as f:
        head = f.read(4096)
    offset = struct.unpack_from("<I", head, 0x3C)[0] if head[:2] == b"MZ" else None
    if offset is None or head[offset : offset + 4] != b"PE\0\0":
        raise SystemExit(f"{dll}: not a Windows DLL")
    return struct.unpack_from("<H", head, offset + 4)[0]


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__.strip())
    out = os.path.abspath(argv[2] if len(argv) == 3 else os.path.join(ROOT, "dist"))
    os.makedirs(out, exist_ok=True)
    for dll, (platform, want) in zip(argv[:2], PLATFORMS):
        if os.path.basename(dll) != "Trelvane.dll":
            raise SystemExit(f"{dll}: the DLL must be named Trelvane.dll")
        if machine(dll) != want:
            raise SystemExit(f"{dll}: PE machine {machine(dll):#x}, not {want:#x} as {platform} needs")
        suffix = f"-py3-none-{platform}.whl"
        for old in [n for n in os.listdir(out) if n.startswith("trelvane-") and n.endswith(suffix)]:
            os.remove(os.path.join(out, old))
        with tempfile.TemporaryDirectory() as build:
            env = dict(
                os.environ, TRELVANE_PREBUILT=os.path.abspath(dll), TRELVANE_BUILD_BASE=build, PYTHONWARNINGS="ignore"
            )
            subprocess.run(
                [sys.executable, "setup.py", "-q", "bdist_wheel", "--plat-name", platform, "--dist-dir", out],
                cwd=ROOT,
                env=env,
                check=True,
                stdout=subprocess.DEVNULL,
            )
        made = [n for n in os.listdir(out) if n.startswith("trelvane-") and n.endswith(suffix)]
        if len(made) != 1:
            raise SystemExit(f"setup.py wrote {len(made)} {platform} wheels")
        print(os.path.join(out, made[0]))


if __name__ == "__main__":
    main(sys.argv[1:])
