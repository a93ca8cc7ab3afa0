#!/usr/bin/env bash
# Runs the host test suite (preset default) under valgrind memcheck: every test executable,
# several at once; any memory error or definite leak fails it. Prints one line per executable.
# The tests under tests/heap/ are left out: they count the heap through an interposer of
# malloc and free, which valgrind's own allocator displaces (they run in the normal suite).
#
#   scripts/memcheck.sh [test executable name ...]
set -uo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 1; }
cmake --preset default >/dev/null || exit 1
cmake --build --preset default -j "$(nproc)" >/dev/null || { cmake --build --preset default; exit 1; }

dir=build/default/tests
logs=build/memcheck
mkdir -p "$logs"
if [ $# -gt 0 ]; then
  tests=("$@")
else
  mapfile -t heap < <(find tests/heap -maxdepth 1 -name 'test_*.cpp' -printf '%f\n' | sed 's/\.cpp$//')
  mapfile -t tests < <(find "$dir" -maxdepth 1 -type f -name 'test_*' -executable -printf '%f\n' |
                       sort | grep -vxF -f <(printf '%s\n' "${heap[@]}"))
fi

run_one() {
  local t=$1
  TZ=UTC valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --track-origins=yes --num-callers=30 \
    --log-file="$logs/$t.log" "$dir/$t" >"$logs/$t.out" 2>&1
  echo $? >"$logs/$t.rc"
}
export -f run_one
export dir logs
printf '%s\n' "${tests[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}'

status=0
for t in "${tests[@]}"; do
  rc=$(cat "$logs/$t.rc")
  errors=$(grep -o 'ERROR SUMMARY: [0-9]*' "$logs/$t.log" | tail -1 | grep -o '[0-9]*$')
  if [ "$rc" -eq 0 ]; then
    printf '%-36s clean (%s errors)\n' "$t" "${errors:-0}"
  else
    status=1
    printf '%-36s FAILED (exit %s, %s errors; see %s)\n' "$t" "$rc" "${errors:-?}" "$logs/$t.log"
  fi
done
exit $status
