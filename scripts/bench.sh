#!/usr/bin/env bash
# Builds the benchmark suite in a Release host build (build/bench) and runs it with
# repetitions: Google Benchmark's own lines, then the suite's tables of medians and of the
# ratios taken within this one run. Extra arguments go to the benchmark binary, for example
#   scripts/bench.sh --benchmark_filter='^zel/'
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libbenchmark-dev >/dev/null
  else
    echo "bench: libbenchmark-dev is missing (run as root to install it)" >&2
    exit 1
  fi
fi

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPC_BUILD_BENCH=ON \
      -DPC_BUILD_TESTS=OFF -DPC_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target pc_bench

repetitions=${BENCH_REPETITIONS:-5}
exec "$build/bench/pc_bench" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.05}" \
  "$@"
