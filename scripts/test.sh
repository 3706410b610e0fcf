#!/usr/bin/env bash
# The whole test suite: one CMake workflow (configure, build, ctest) per
# build, every one of them run; the counts come from each ctest's JUnit
# report. Fails if any workflow or test failed.
#
#   scripts/test.sh [WORKFLOW...]    default: the whole suite, the workflow
#                                    presets cmake/workflows.cmake names
set -uo pipefail
cd "$(dirname "$0")/.."
logs=build/logs
mkdir -p "$logs"
export WINEDEBUG=-all

workflows=("$@")
if [ ${#workflows[@]} -eq 0 ]; then
  suite=$(cmake -P cmake/workflows.cmake) || { echo "test.sh: no list of workflows from cmake/workflows.cmake" >&2; exit 2; }
  mapfile -t workflows <<<"$suite"
fi

count() { grep -m1 -oE "$1=\"[0-9]+\"" "$2" | grep -oE '[0-9]+'; }

passed=0 failed=0 skipped=0 broken=()
for w in "${workflows[@]}"; do
  echo "=== $w"
  junit=build/$w/junit.xml
  rm -f "$junit"
  if cmake --workflow --preset "$w" >"$logs/$w.log" 2>&1; then
    status=ok
  else
    status=failed
  fi
  if [ -f "$junit" ]; then
    # The first attributes of <testsuite tests="N" failures="F" ... skipped="S">
    t=$(count tests "$junit") f=$(count failures "$junit") s=$(count skipped "$junit")
    passed=$((passed + t - f - s)) failed=$((failed + f)) skipped=$((skipped + s))
    echo "$w: $((t - f - s)) passed, $f failed, $s skipped"
    grep -E '^\s+[0-9]+ - .* \((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted)\)' "$logs/$w.log" || true
    # What each failed test printed, its status line and its last 60 lines
    # (the log may not outlive the machine).
    awk 'function flush(  i) { if (!show) return; print "    | " head
           for (i = (n > 60 ? n - 59 : 1); i <= n; i++) print "    | " kept[i % 60]; show = 0 }
         /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { flush() }
         /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ { show = 1; n = 0; head = $0; next }
         /^ *Start +[0-9]+: / { flush() }
         show { kept[++n % 60] = $0 }
         END { flush() }' "$logs/$w.log"
  else
    failed=$((failed + 1)) status=failed
    echo "$w: did not reach its tests (see $logs/$w.log)"
    tail -n 20 "$logs/$w.log"
  fi
  [ $status = ok ] || broken+=("$w")
done

echo
[ ${#broken[@]} -eq 0 ] || echo "failed workflows: ${broken[*]} (logs in $logs)"
echo "$passed passed, $failed failed, $skipped skipped"
[ ${#broken[@]} -eq 0 ] && [ "$failed" -eq 0 ]
