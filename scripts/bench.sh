#!/usr/bin/env bash
# Builds the benchmark suite in a Release host build (build/bench) and runs it with
# repetitions: Google Benchmark's own lines, then the suite's tables of medians and of the
# ratios taken within this one run. Extra arguments go to the benchmark binary, for example
#   scripts/bench.sh --benchmark_filter='^zel/'
set -euo pipefail
cd "$(dirname "$0")/.."

# Google Benchmark and the C++ protobuf peer (benchmark-only dependencies).
./scripts/install-deps.sh bench
for p in libbenchmark-dev libprotobuf-dev protobuf-compiler; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "bench: $p is missing (run as root, or install it, to build the suite)" >&2
    exit 1
  fi
done

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPC_BUILD_BENCH=ON \
      -DPC_BUILD_TESTS=OFF -DPC_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-$(nproc)}" --target pc_bench

repetitions=${BENCH_REPETITIONS:-5}
# Repetitions of all benchmarks run in a random interleaved order (BENCH_INTERLEAVE=0: one
# benchmark's repetitions back to back), so that a slow stretch of the machine weighs on
# every figure of a ratio alike instead of on one of them.
interleave=true
[ "${BENCH_INTERLEAVE:-1}" = 0 ] && interleave=false
exec "$build/bench/pc_bench" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving="$interleave" \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.05}" \
  "$@"
