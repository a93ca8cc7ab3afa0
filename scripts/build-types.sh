#!/usr/bin/env bash
# Builds and tests every CMAKE_BUILD_TYPE with plain cmake (no preset: PC_WERROR off, as a
# packager configures), from a clean clone of the committed tree, with g++ and clang:
#
#   scripts/build-types.sh [-Werror] [COMPILER ...]    COMPILER: gcc (default both), clang
#
# The clone and the build trees go to build/build-types/; one line per build and a summary
# line of each ctest run. -Werror configures with PC_WERROR=ON as well.
set -uo pipefail
cd "$(dirname "$0")/.."
werror=OFF
if [ "${1:-}" = -Werror ]; then werror=ON; shift; fi
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(gcc clang)
jobs=${JOBS:-6}
work=build/build-types
rm -rf "$work"
mkdir -p "$work"
git clone -q --no-hardlinks . "$work/src" || exit 1
echo "build-types: clean clone of $(git -C "$work/src" log -1 --format='%h %s')"
status=0
summary=()
for compiler in "${compilers[@]}"; do
  case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang-14 cxx=clang++-14 ;;
    *) echo "unknown compiler $compiler" >&2; exit 2 ;;
  esac
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    dir=$work/$compiler-$type
    log=$dir.log
    echo "=== $compiler $type: cmake -S $work/src -B $dir -DCMAKE_BUILD_TYPE=$type (log: $log)"
    if ! CC=$cc CXX=$cxx cmake -S "$work/src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
           -DPC_WERROR="$werror" >"$log" 2>&1 ||
       ! cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
      grep -E -A5 'error|FAILED' "$log" | head -n 40
      status=1; summary+=("$compiler $type: build failed"); continue
    fi
    ctest --test-dir "$dir" -j "$jobs" >>"$log" 2>&1 || status=1
    summary+=("$compiler $type: $(grep -E 'tests passed|tests failed' "$log" | tail -1)")
  done
done
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
