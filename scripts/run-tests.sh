#!/usr/bin/env bash
# Configures, builds and tests each preset given, quietly: one line per step, the full logs
# under build/logs/, then a summary line per run of its passed, failed and skipped tests.
# Exits non-zero if any run fails.
#
#   scripts/run-tests.sh PRESET...
#
# Environment: JOBS (build and test jobs, default 6), FUZZ_SMOKE=0 leaves the fuzz smoke out.
# To add a run: a preset is an argument; a ctest selection of a preset already built is one
# more `run_tests NAME PRESET CTEST-ARGS...` line below (for example a label: -L NAME).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-6}
logs=build/logs
mkdir -p "$logs"
status=0
summary=()

# build PRESET: configure and build; false (with the log's tail shown) on failure.
build() {
  local preset=$1 log=$logs/$1.build.log
  echo "=== $preset: configure and build (log: $log)"
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    tail -n 40 "$log"; summary+=("$preset: configure failed (see $log)"); return 1
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1; then
    grep -E -A5 'error|FAILED' "$log" | head -n 60
    summary+=("$preset: build failed (see $log)"); return 1
  fi
}

# run_tests NAME PRESET [CTEST-ARGS...]: runs the tests; one summary line from ctest's own
# JUnit report (tests, failures, skipped).
run_tests() {
  local name=$1 preset=$2; shift 2
  local log=$logs/$name.test.log junit=$logs/$name.junit.xml
  echo "=== $name: tests (log: $log)"
  rm -f "$junit"
  ctest --preset "$preset" -j "$jobs" --output-junit "$PWD/$junit" "$@" >"$log" 2>&1
  local rc=$?
  local total=0 failed=0 skipped=0
  if [ -f "$junit" ]; then
    local head
    head=$(tr '\n\t' '  ' <"$junit" | grep -m1 -o '<testsuite [^>]*>')
    total=$(sed -n 's/.* tests="\([0-9]*\)".*/\1/p' <<<"$head")
    failed=$(sed -n 's/.* failures="\([0-9]*\)".*/\1/p' <<<"$head")
    skipped=$(sed -n 's/.* skipped="\([0-9]*\)".*/\1/p' <<<"$head")
  fi
  local passed=$((${total:-0} - ${failed:-0} - ${skipped:-0}))
  if [ "$rc" -ne 0 ]; then
    status=1
    sed -n '/The following tests FAILED/,$p' "$log"
  fi
  summary+=("$name: $passed passed, ${failed:-0} failed, ${skipped:-0} skipped (log: $log)")
}

for preset in "$@"; do
  if build "$preset"; then
    run_tests "$preset" "$preset"
  else
    status=1
  fi
done

# A short smoke of every fuzz target from its committed corpus (clang builds them).
if [ "${FUZZ_SMOKE:-1}" = 1 ] && command -v clang++-14 >/dev/null; then
  echo "=== fuzz smoke (log: $logs/fuzz-smoke.log)"
  if FUZZ_WORK=build/fuzz-smoke ./scripts/fuzz.sh 5 >"$logs/fuzz-smoke.log" 2>&1; then
    summary+=("fuzz smoke: every target 5 s, no finding")
  else
    tail -n 30 "$logs/fuzz-smoke.log"
    status=1; summary+=("fuzz smoke: failed (see $logs/fuzz-smoke.log)")
  fi
fi
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
