#!/usr/bin/env bash
# Runs every host test executable under valgrind memcheck; fails on any error or leak.
set -uo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null && cmake --build --preset default -j "$(nproc)" >/dev/null || exit 1
# The tests under tests/heap/ count the heap through an interposer of their own, which
# valgrind's allocator displaces; valgrind checks the same allocations in every other test.
heap_tests=" $(ls tests/heap/test_*.cpp 2>/dev/null | xargs -n1 basename 2>/dev/null | sed 's/\.cpp$//' | tr '\n' ' ') "
status=0; n=0; bad=0; skipped=0
for exe in build/default/tests/test_*; do
  [ -x "$exe" ] && [ -f "$exe" ] || continue
  case "$heap_tests" in *" $(basename "$exe") "*) skipped=$((skipped + 1)); continue ;; esac
  n=$((n + 1))
  log=$(mktemp)
  if TZ=UTC valgrind --quiet --error-exitcode=99 --leak-check=full \
       --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
       "$exe" --gtest_brief=1 >"$log" 2>&1; then
    echo "memcheck clean: $(basename "$exe")"
  else
    echo "memcheck FAILED: $(basename "$exe")"; cat "$log"; status=1; bad=$((bad + 1))
  fi
  rm -f "$log"
done
echo "memcheck: $((n - bad)) passed, $bad failed, $skipped heap-interposer tests left out"
exit $status
