#!/usr/bin/env bash
# Configures, builds and runs the test suite for each preset given (default asan ppc mips
# clang), then prints one summary line per preset. Exits non-zero if any preset fails.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0
summary=()
for preset in "$@"; do
  echo "=== preset $preset"
  if ! cmake --preset "$preset" >"build-$preset.configure.log" 2>&1; then
    cat "build-$preset.configure.log"; status=1; summary+=("$preset: configure failed"); continue
  fi
  rm -f "build-$preset.configure.log"
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    status=1; summary+=("$preset: build failed"); continue
  fi
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  line=$(grep -E 'tests passed|tests failed' "$log" | tail -1)
  rm -f "$log"
  [ "$rc" -eq 0 ] || status=1
  summary+=("$preset: ${line:-no result}")
done
# A short smoke of every fuzz target from its committed corpus (clang builds them).
if [ "${FUZZ_SMOKE:-1}" = 1 ] && command -v clang++-14 >/dev/null; then
  echo "=== fuzz smoke"
  if FUZZ_WORK=build/fuzz-smoke ./scripts/fuzz.sh 5; then
    summary+=("fuzz smoke: every target 5 s, no finding")
  else
    status=1; summary+=("fuzz smoke: failed")
  fi
fi
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
