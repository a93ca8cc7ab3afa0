#!/usr/bin/env bash
# Runs the benchmark suite (scripts/bench.sh) ROUNDS times, each run its own process, and
# prints, for every ratio to C++ protobuf and every scaling figure, the median over the runs
# with the lowest and highest. On a machine whose speed changes from one process to the next
# (a shared or frequency-scaled one) each run's ratios move with it; the median over runs is
# the steadier figure. Each run's own tables stay in build/bench-rounds/round-K.txt.
#
#   scripts/bench-rounds.sh [ROUNDS] [benchmark arguments...]
#
# ROUNDS defaults to 5; BENCH_REPETITIONS and the other settings of scripts/bench.sh apply to
# every run.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
[ $# -gt 0 ] && shift
case "$rounds" in
  '' | *[!0-9]* | 0)
    echo "usage: scripts/bench-rounds.sh [ROUNDS] [benchmark arguments...]" >&2
    exit 2
    ;;
esac

out=build/bench-rounds
rm -rf "$out"
mkdir -p "$out"
runs=()
for i in $(seq 1 "$rounds"); do
  echo "bench-rounds: run $i of $rounds" >&2
  runs+=("$out/round-$i.txt")
  if ! ./scripts/bench.sh "$@" >"$out/round-$i.txt" 2>&1; then
    tail -n 20 "$out/round-$i.txt" >&2
    echo "bench-rounds: run $i failed ($out/round-$i.txt)" >&2
    exit 1
  fi
done
exec python3 scripts/bench_rounds.py "${runs[@]}"
