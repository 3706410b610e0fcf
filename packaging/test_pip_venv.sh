#!/usr/bin/env bash
# pip install of the repository into a fresh virtual environment (of
# TRELVANE_PYTHON, with its system packages), as a user does it offline; then, from
# another folder and without TRELVANE_LIBRARY, import trelvane smooths on
# its native engine, its version is the one in project(), and the library
# file trelvane.library() really mapped is the one inside the installed
# package: the conformance vectors run against that file. TRELVANE_LIBRARY
# still overrides (and selects the ctypes engine).
#
#   test_pip_venv.sh SOURCE_DIR WORK_DIR VERSION VECTOR_RUNNER VECTORS BUILT_LIBRARY
set -euo pipefail
src=$1 work=$2 version=$3 runner=$4 vectors=$5 built=$6
rm -rf "$work" && mkdir -p "$work/elsewhere" && work=$(cd "$work" && pwd)
base=$(cmake -P "$src/cmake/python.cmake") # TRELVANE_PYTHON, else its default
"$base" -m venv --system-site-packages "$work/venv" ||
  { echo "FAIL: python3 -m venv does not work; run scripts/deps.sh test (python3-venv)"; exit 1; }
python=$work/venv/bin/python
TRELVANE_BUILD_BASE=$work/build "$python" -m pip install --quiet --no-build-isolation --no-index --no-deps "$src"

probe() { # prints the version, the package folder and the mapped library file
  (cd "$work/elsewhere" && env -u PYTHONPATH "$@" "$python" -c '
import array, os, trelvane
out = trelvane.smooth(array.array("f", [10, 11, 12]), array.array("f", [0, 0.5, 0.25]))
assert list(out) == [10, 10.5, 10.875], list(out)
want = "ctypes" if os.environ.get("TRELVANE_LIBRARY") else "native"
assert trelvane.engine == want, trelvane.engine
trelvane.library()
mapped = {line.split()[-1] for line in open("/proc/self/maps") if "Trelvane" in line.rsplit("/", 1)[-1]}
assert len(mapped) == 1, mapped
print(trelvane.__version__, os.path.dirname(trelvane.__file__), mapped.pop())')
}
fail=0
read -r got_version package mapped <<<"$(probe -u TRELVANE_LIBRARY)"
site=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
[ "$got_version" = "$version" ] || { echo "FAIL: __version__ is $got_version, project() says $version"; fail=1; }
[ "$package" = "$site/trelvane" ] || { echo "FAIL: imported $package, not from $site"; fail=1; }
[ "$mapped" = "$package/libTrelvane.so" ] || { echo "FAIL: the process mapped $mapped"; fail=1; }
[ -f "$package/py.typed" ] || { echo "FAIL: no py.typed in $package"; fail=1; }
echo "installed: trelvane $got_version in $package, loads $mapped"
"$runner" "$vectors" "$mapped" || { echo "FAIL: conformance vectors"; fail=1; }
# py.typed: mypy takes the installed package's hints (away from the source tree),
# what they promise and what they refuse.
cp "$src/tests/typing/types_check.py" "$src/tests/typing/types_refused.py" "$work/elsewhere/"
(cd "$work/elsewhere" && "$base" -m mypy --strict --no-incremental --python-executable "$python" \
  types_check.py types_refused.py) || { echo "FAIL: mypy on the installed package (mypy missing? run scripts/deps.sh test)"; fail=1; }

read -r _ _ overridden <<<"$(probe TRELVANE_LIBRARY="$built")"
[ "$overridden" = "$(realpath "$built")" ] || { echo "FAIL: with TRELVANE_LIBRARY set it mapped $overridden"; fail=1; }
echo "TRELVANE_LIBRARY=$built: loads $overridden"
if err=$(probe TRELVANE_LIBRARY="$work/nowhere.so" 2>&1); then
  echo "FAIL: a missing TRELVANE_LIBRARY fell back to $err"; fail=1
elif ! grep -q "TRELVANE_LIBRARY" <<<"$err" || ! grep -q "$work/nowhere.so: no such file" <<<"$err"; then
  echo "FAIL: a missing TRELVANE_LIBRARY gave: $err"; fail=1
fi
exit $fail
