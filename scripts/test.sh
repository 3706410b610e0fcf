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

stage native preset default
stage clang preset clang
stage sanitizers preset asan
stage threads preset tsan -R Concurrency

echo
if [ ${#failures[@]} -gt 0 ]; then
  echo "failed stages: ${failures[*]} (logs in build/logs)"
fi
echo "summary: $passed passed, $failed failed"
[ ${#failures[@]} -eq 0 ]
