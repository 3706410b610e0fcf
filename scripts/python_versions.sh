#!/usr/bin/env bash
# Builds the Python package's native engine against each CPython given, in
# BASE/X.Y.Z (configured afresh), and prints a table: CMake's configuration
# and the build of the staging (trelvane_python_stage); the staged package
# imported on its native engine, giving the ctypes engine's bits; and the
# tests that need no numpy (ctest's python_module_without_numpy_*), on both
# engines: ok/failed/skipped. Then the stable-ABI engine built once (with
# the first of them of 3.11 or later) loaded by each of 3.11 on, with the
# bits of each one's own version build (TRELVANE_PYTHON_ABI3=OFF). Last, one
# wheel (pip wheel with the repository's Python, cmake/python.cmake: a
# cp311-abi3 wheel when it is 3.11 or later) installed with pip into a venv
# of each of 3.11 on: its engine, the conformance vectors' bits, and the
# probe's bits against that CPython's version build.
# For a machine with several CPythons (CI has Debian's alone): by default
# pyenv's, those of /root/.pyenv/versions that requires-python in
# pyproject.toml admits (its lower bound). Exits 1 when a row is not all ok.
#
#   scripts/python_versions.sh [--build-base BASE] [PYTHON...]   (BASE: build/python-versions)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$root/build/python-versions
if [ "${1:-}" = --build-base ]; then base=$2; shift 2; fi
mkdir -p "$base" && base=$(cd "$base" && pwd)
if [ $# -eq 0 ]; then
  oldest=$(sed -nE 's/^requires-python = ">=3\.([0-9]+)".*/\1/p' "$root/pyproject.toml")
  while read -r python; do
    minor=$(basename "$(dirname "$(dirname "$python")")" | cut -d. -f2)
    if [ "$minor" -ge "$oldest" ]; then set -- "$@" "$python"; fi
  done < <(printf '%s\n' /root/.pyenv/versions/3.*/bin/python3 | sort -V)
  [ $# -gt 0 ] || { echo "no CPython 3.$oldest or later in /root/.pyenv/versions" >&2; exit 1; }
fi

# One run of the staged package: its engine, and the bits of a few calls.
probe='import array, ctypes, hashlib, random, trelvane
r = random.Random(1)
s = array.array("f", [r.uniform(-1e6, 1e6) for _ in range(200000)])
a = array.array("f", [r.random() for _ in range(len(s))])
out = (ctypes.c_float * len(s))()
trelvane.smooth(memoryview(s), a, out=out, workers=4)
print(trelvane.engine, hashlib.sha256(bytes(out) + trelvane.smooth(s[:999], 0.25).tobytes()).hexdigest())'
# ok/failed/skipped of one ctest test, from unittest's verbose lines (a
# warning may come between a test's name and its outcome).
counts() {
  local log=$1 n outcome
  n=$(grep -m1 -oE "Test +#[0-9]+: $2 " "$log" | grep -oE '[0-9]+' | head -1) || { echo "not run"; return; }
  for outcome in ok '(FAIL|ERROR)' skipped; do
    grep -cE "^$n: (.* \.\.\. )?$outcome( |$)" "$log" || true
  done | paste -sd/
}

declare -A own # each CPython's probe on its own build
echo "| CPython | configure | build | import | engine | bits as ctypes |" \
  "tests native ok/failed/skipped | tests ctypes ok/failed/skipped |"
echo "|---|---|---|---|---|---|---|---|"
status=0
for python in "$@"; do
  name=$("$python" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])' 2>/dev/null) || name=$(basename "$python")
  build=$base/$name log=$base/$name.log
  configure=FAIL compiled=- imported=- engine=- bits=- native=- ctypes=- version=$python
  if cmake --fresh -S "$root" -B "$build" -DTRELVANE_PYTHON="$python" -DTRELVANE_PYTHON_ABI3=OFF \
       -DTRELVANE_BUILD_TESTS=ON -DTRELVANE_REQUIRE_PYTHON=ON -DCMAKE_BUILD_TYPE=Release > "$log" 2>&1; then
    configure=ok compiled=FAIL
    version=$(sed -nE 's/.*Found Python3: .* \(found version "([^"]+)"\).*/\1/p' "$log" | head -1)
    if cmake --build "$build" --target trelvane_python_stage --parallel "$(nproc)" >> "$log" 2>&1; then
      compiled=ok imported=FAIL
      stage=$(sed -n 's/^TRELVANE_PYTHON_STAGE:INTERNAL=//p' "$build/CMakeCache.txt")
      run() { (cd "$base" && PYTHONPATH=$stage PYTHONDONTWRITEBYTECODE=1 "$@" "$python" -c "$probe" 2>> "$log"); }
      if mine=$(run env -u TRELVANE_LIBRARY) && theirs=$(run env TRELVANE_LIBRARY="$stage/trelvane/libTrelvane.so"); then
        imported=ok engine=${mine%% *}
        if [ "$engine" = native ] && [ "${theirs%% *}" = ctypes ]; then
          if [ "${mine#* }" = "${theirs#* }" ]; then bits=same; else bits=DIFFER; fi
        fi
      fi
      ctest --test-dir "$build" -R '^python_module_without_numpy_(native|ctypes)$' -V >> "$log" 2>&1 || true
      native=$(counts "$log" python_module_without_numpy_native)
      ctypes=$(counts "$log" python_module_without_numpy_ctypes)
    fi
  fi
  own[$python]=${mine:-}
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$version" "$configure" "$compiled" "$imported" "$engine" "$bits" "$native" "$ctypes"
  [ "$engine" = native ] && [ "$bits" = same ] && [[ $native == */0/* && $ctypes == */0/* ]] || status=1
done

# The stable-ABI engine (TRELVANE_PYTHON_ABI3=ON), built once with the first
# CPython of 3.11 or later, loaded by each of them: its engine and bits
# against those of that CPython's own build.
abi3=()
for python in "$@"; do
  "$python" -c 'import sys; sys.exit(sys.version_info < (3, 11))' 2>/dev/null && abi3+=("$python")
done
if [ ${#abi3[@]} -gt 0 ]; then
  build=$base/abi3 log=$base/abi3.log
  echo
  echo "| stable ABI, built with $("${abi3[0]}" -V 2>&1) | module | engine | bits as its own build |"
  echo "|---|---|---|---|"
  if cmake --fresh -S "$root" -B "$build" -DTRELVANE_PYTHON="${abi3[0]}" -DTRELVANE_PYTHON_ABI3=ON \
       -DTRELVANE_BUILD_TESTS=ON -DTRELVANE_REQUIRE_PYTHON=ON -DCMAKE_BUILD_TYPE=Release > "$log" 2>&1 &&
     cmake --build "$build" --target trelvane_python_stage --parallel "$(nproc)" >> "$log" 2>&1; then
    stage=$(sed -n 's/^TRELVANE_PYTHON_STAGE:INTERNAL=//p' "$build/CMakeCache.txt")
    for python in "${abi3[@]}"; do
      module=$(cd "$base" && PYTHONPATH=$stage "$python" -c 'import trelvane._engine as e; print(e.__file__.rsplit("/", 1)[1])' 2>> "$log") || module=FAIL
      probe_run=$(cd "$base" && PYTHONPATH=$stage PYTHONDONTWRITEBYTECODE=1 env -u TRELVANE_LIBRARY "$python" -c "$probe" 2>> "$log") || probe_run=""
      engine=${probe_run%% *} bits=DIFFER
      [ -n "$probe_run" ] && [ "${probe_run#* }" = "${own[$python]#* }" ] && bits=same
      printf '| %s | %s | %s | %s |\n' "$("$python" -V 2>&1)" "$module" "${engine:-FAIL}" "$bits"
      [ "$module" = _engine.abi3.so ] && [ "$engine" = native ] && [ "$bits" = same ] || status=1
    done
  else
    echo "| (the build failed: $log) | FAIL | - | - |"
    status=1
  fi
fi

# One wheel, installed into a venv of each CPython of 3.11 on.
vectors='import math, struct, sys, trelvane
bad = 0
with open(sys.argv[1]) as f:
    lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
for k in range(0, len(lines), 4):
    head, s, a, o = lines[k:k + 4]
    if head[2] != "nearest":
        continue
    floats = lambda bits: struct.pack(f"<{len(bits) - 1}I", *(int(x, 16) for x in bits[1:]))
    got = struct.unpack(f"<{len(o) - 1}I", bytes(trelvane.smooth(memoryview(floats(s)).cast("f"), memoryview(floats(a)).cast("f"))))
    for g, w in zip(got, (int(x, 16) for x in o[1:])):
        nan = lambda b: b & 0x7F800000 == 0x7F800000 and b & 0x7FFFFF
        bad += not (g == w or (nan(g) and nan(w)))
print("same" if bad == 0 else f"{bad}_DIFFER")'
if [ ${#abi3[@]} -gt 0 ]; then
  builder=$(cmake -P "$root/cmake/python.cmake") log=$base/wheel.log
  rm -rf "$base/wheel" && mkdir -p "$base/wheel"
  echo
  if TRELVANE_BUILD_BASE=$base/wheel/build "$builder" -m pip wheel --no-build-isolation --no-index --no-deps \
       --wheel-dir "$base/wheel" "$root" > "$log" 2>&1 && wheel=$(ls "$base"/wheel/trelvane-*.whl 2>> "$log"); then
    echo "| $(basename "$wheel") in a venv of | pip install | engine | conformance vectors | bits as its own build |"
    echo "|---|---|---|---|---|"
    for python in "${abi3[@]}"; do
      venv=$base/wheel/venv-$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
      installed=FAIL engine=- conformance=- bits=-
      if "$python" -m venv "$venv" >> "$log" 2>&1 &&
         "$venv/bin/python" -m pip install --no-index --no-deps "$wheel" >> "$log" 2>&1; then
        installed=ok
        probe_run=$(cd "$base" && env -u TRELVANE_LIBRARY -u PYTHONPATH "$venv/bin/python" -I -c "$probe" 2>> "$log") || probe_run=""
        engine=${probe_run%% *} bits=DIFFER
        [ -n "$probe_run" ] && [ "${probe_run#* }" = "${own[$python]#* }" ] && bits=same
        conformance=$(cd "$base" && env -u TRELVANE_LIBRARY "$venv/bin/python" -I -c "$vectors" "$root/tests/vectors/conformance.txt" 2>> "$log") ||
          conformance=FAIL
      fi
      printf '| %s | %s | %s | %s | %s |\n' "$("$python" -V 2>&1)" "$installed" "${engine:-FAIL}" "$conformance" "$bits"
      [ "$installed" = ok ] && [ "$engine" = native ] && [ "$conformance" = same ] && [ "$bits" = same ] || status=1
    done
  else
    echo "| (pip wheel with $builder failed: $log) | FAIL | - | - | - |"
    status=1
  fi
fi
echo
echo "logs: $base/X.Y.Z.log, $base/abi3.log, $base/wheel.log"
exit $status
