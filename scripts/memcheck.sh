#!/usr/bin/env bash
# Runs every host test executable under valgrind memcheck; fails on any error or leak.
set -uo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null && cmake --build --preset default -j "$(nproc)" >/dev/null || exit 1
# The tests under tests/heap/ count the heap through an interposer of their own, which
# valgrind's allocator displaces; valgrind checks the same allocations in every other test.
heap_tests=" $(ls tests/heap/test_*.cpp 2>/dev/null | xargs -n1 basename 2>/dev/null | sed 's/\.cpp$//' | tr '\n' ' ') "
# The stack measurements paint a thread's stack and scan it afterwards, which valgrind reports
# as reads of stack that is not in use: test_small_stack is left out, and so are the cases of
# other executables that measure a stack or count the heap through the interposer.
measuring_tests=" test_small_stack "
filter_of() {
  case "$1" in
    test_fuzz_replay) echo '-*InputsOnASmallStackStayWithinTheBudget*' ;;
    test_engine_double) echo '-EngineDouble.TransceiverCases:EngineDouble.InterfaceConfigurationDecodeCases' ;;
    *) echo '*' ;;
  esac
}
status=0; n=0; bad=0; skipped=0
for exe in build/default/tests/test_*; do
  [ -x "$exe" ] && [ -f "$exe" ] || continue
  name=$(basename "$exe")
  # An executable left in the build tree by a test that no longer exists has no source.
  [ -n "$(find tests -name "$name.cpp" -print -quit)" ] || continue
  case "$heap_tests$measuring_tests" in *" $name "*) skipped=$((skipped + 1)); continue ;; esac
  n=$((n + 1))
  log=$(mktemp)
  if TZ=UTC valgrind --quiet --error-exitcode=99 --leak-check=full \
       --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
       "$exe" --gtest_brief=1 --gtest_filter="$(filter_of "$name")" >"$log" 2>&1; then
    echo "memcheck clean: $(basename "$exe")"
  else
    echo "memcheck FAILED: $(basename "$exe")"; cat "$log"; status=1; bad=$((bad + 1))
  fi
  rm -f "$log"
done
echo "memcheck: $((n - bad)) passed, $bad failed, $skipped heap-interposer and stack-measuring tests left out"
exit $status
