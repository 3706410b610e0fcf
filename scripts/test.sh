#!/usr/bin/env bash
# The whole test suite: native build, sanitizers, cross targets, hostile
# flags and a bounded fuzz run. Every stage runs; the script fails if any did.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
logs=$root/build/logs
mkdir -p "$logs"
passed=0 failed=0 failures=()

# stage NAME COMMAND...: runs the command, tallies the ctest counts it prints.
stage() {
  local name=$1; shift
  echo "=== $name"
  if "$@" 2>&1 | tee "$logs/$name.log"; then
    status=0
  else
    status=1
  fi
  local line
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$logs/$name.log" | tail -1)
  if [ -n "$line" ]; then
    local total fail
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fail)); failed=$((failed + fail))
  fi
  if [ $status -ne 0 ]; then
    failures+=("$name")
    [ -z "$line" ] && failed=$((failed + 1))
  elif [ -z "$line" ]; then
    passed=$((passed + 1))
  fi
}

preset() {
  cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" -j "$jobs" >/dev/null &&
    ctest --preset "$1" -j "$jobs" "${@:2}"
}

# needs PACKAGE...: true when all are installed; else names them, and fails
# under CI (a target that cannot be tested is never skipped silently there).
needs() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "missing packages: ${missing[*]} (install them with scripts/deps.sh)"
  if [ "${CI:-}" = true ]; then
    failed=$((failed + 1)); failures+=("missing:${missing[*]}")
  else
    echo "skipping: ${missing[*]} not installed"
  fi
  return 1
}

# release: the zip builds, and each DLL in it passes the export check.
release_check() {
  local zip version
  zip=$(scripts/release.sh) || return 1
  version=${zip#dist/Trelvane-} && version=${version%-windows.zip}
  local dir=$root/build/release/unzipped
  rm -rf "$dir" && mkdir -p "$dir" && (cd "$dir" && unzip -q "$root/$zip") || return 1
  (cd "$dir"/Trelvane-*/ && sha256sum -c --quiet SHA256SUMS) || return 1
  cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$(echo "$dir"/*/x86/Trelvane.dll)" \
        -DMACHINE=4 -DVERSION="$version" -P tests/check_dll.cmake &&
  cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$(echo "$dir"/*/x64/Trelvane.dll)" \
        -DMACHINE=8 -DVERSION="$version" -P tests/check_dll.cmake &&
  echo "$zip: $(unzip -Z1 "$root/$zip" | grep -vc '/$') files"
}

# flags NAME COMPILER FLAGS: the library built with hostile CMAKE_CXX_FLAGS
# (no build type, so nothing is appended after them) gives the same bits.
flags() {
  local dir=$root/build/flags/$1
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$2" \
        -DCMAKE_CXX_FLAGS="$3" -DTRELVANE_BUILD_EXAMPLES=OFF >/dev/null &&
    cmake --build "$dir" -j "$jobs" --target Trelvane trelvane_vector_runner >/dev/null &&
    ctest --test-dir "$dir" --output-on-failure -R '^(conformance_vectors|library_binary)$'
}

# Compiled by hand with fast-math, the source refuses and names the flag
# (clang announces -funsafe-math-optimizations with no macro; CMake overrides it).
fast_math_refused() {
  local out
  for cxx in g++ clang++-14; do
    for flag in -ffast-math -Ofast $([ $cxx = g++ ] && echo -funsafe-math-optimizations); do
      if out=$($cxx $flag -Iinclude -c src/Trelvane.cpp -o /dev/null 2>&1); then
        echo "$cxx $flag compiled"; return 1
      fi
      grep -q -- "-ffast-math" <<<"$out" || { echo "$cxx $flag: $out"; return 1; }
      echo "$cxx $flag: refused"
    done
  done
}

stage native preset default
stage clang preset clang
stage sanitizers preset asan
stage threads preset tsan -R Concurrency

for cxx in g++ clang++-14; do
  for f in "-O0" "-O2" "-O3" "-O3 -march=native" "-O2 -ffp-contract=fast" "-O3 -march=native -ffp-contract=fast" \
           "-O2 -ffast-math" "-O2 -funsafe-math-optimizations" "-Ofast -march=native"; do
    stage "flags-${cxx%%+*}${f// /}" flags "${cxx%%+*}${f// /}" "$cxx" "$f"
  done
done
stage fast-math-refused fast_math_refused

# Differential fuzzing for a bounded time: any crash, sanitizer report or
# disagreement with the reference fails (libFuzzer exits non-zero).
fuzz() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" >/dev/null || return 1
  local dir=$root/build/fuzz
  rm -rf "$dir/corpus" && mkdir -p "$dir/corpus" && "$dir/fuzz/trelvane_fuzz_seeds" "$dir/corpus" &&
    (cd "$dir" && ./fuzz/trelvane_fuzz -max_total_time="${TRELVANE_FUZZ_SECONDS:-60}" \
                  -print_final_stats=1 corpus 2>&1 | grep -vE "^#[0-9]+\s+(NEW|REDUCE|pulse)")
}
if needs clang-14 libfuzzer-14-dev libclang-rt-14-dev libmpfr-dev; then
  stage fuzz fuzz
fi

# The benchmark builds and runs (briefly: no test looks at a time).
bench_smoke() {
  cmake --preset bench >/dev/null && cmake --build --preset bench -j "$jobs" >/dev/null &&
    build/bench/bench/trelvane_bench --benchmark_filter='/16$' --benchmark_min_time=0.01
}
stage bench bench_smoke

# Cross targets, each running the same conformance vectors under a real loader.
export WINEDEBUG=-all
if needs g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386; then
  stage windows-x86 preset mingw32
  stage windows-x86-readme bash tests/readme_examples.sh --windows i686-w64-mingw32 "$root" "$root/build/mingw32"
fi
if needs g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64; then
  stage windows-x64 preset mingw64
fi
if needs g++-aarch64-linux-gnu qemu-user; then
  stage aarch64 preset aarch64
fi
if needs g++-mingw-w64-i686 g++-mingw-w64-x86-64 zip unzip; then
  stage release release_check
fi

echo
if [ ${#failures[@]} -gt 0 ]; then
  echo "failed stages: ${failures[*]} (logs in build/logs)"
fi
echo "summary: $passed passed, $failed failed"
[ ${#failures[@]} -eq 0 ]
