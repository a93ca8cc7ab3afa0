#!/usr/bin/env bash
# Compares the payload benchmarks of an earlier revision with the working tree's, in one run:
# both benchmark binaries are built (Release), then run as two processes in turn, round after
# round, so that both see the same machine. Each operation's median is divided by the median
# of its workload's memcpy of the same process and round; the table gives the median of those
# ratios over the rounds, for each binary, and new / base.
#
#   scripts/bench-compare.sh BASE_REVISION [ROUNDS] [FILTER]
#
# ROUNDS defaults to 3; FILTER (a benchmark regex) to the six workloads' main operations.
set -euo pipefail
cd "$(dirname "$0")/.."

base_rev=${1:?usage: scripts/bench-compare.sh BASE_REVISION [ROUNDS] [FILTER]}
rounds=${2:-3}
filter=${3:-'^(zel|if_cfg|fcot|vqi_map|port_cmd|link)/(memcpy|encode|decode|tlv_size|struct_size)$'}
jobs=${JOBS:-$(nproc)}

./scripts/install-deps.sh bench

build_bench() {  # SOURCE_DIR BUILD_DIR
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPC_BUILD_BENCH=ON \
        -DPC_BUILD_TESTS=OFF -DPC_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$2" -j "$jobs" --target pc_bench >/dev/null
}

base_src=build/bench-base/src
if [ ! -d "$base_src" ]; then
  git worktree add -q --detach "$base_src" "$base_rev"
else
  git -C "$base_src" checkout -q --detach "$base_rev"
fi
echo "building $base_rev and the working tree" >&2
build_bench "$base_src" build/bench-base/build
build_bench . build/bench
base_bin=build/bench-base/build/bench/pc_bench
new_bin=build/bench/bench/pc_bench

out=build/bench-compare
rm -rf "$out"
mkdir -p "$out"
for r in $(seq 1 "$rounds"); do
  for which in base new; do
    bin=$base_bin
    [ "$which" = new ] && bin=$new_bin
    echo "round $r: $which" >&2
    "$bin" --benchmark_filter="$filter" --benchmark_repetitions=5 \
           --benchmark_report_aggregates_only=true --benchmark_min_time=0.05 \
           --benchmark_out="$out/$which.$r.json" --benchmark_out_format=json >/dev/null 2>&1
  done
done

python3 - "$out" "$rounds" "$base_rev" <<'EOF'
import json, os, statistics, sys
out, rounds, base_rev = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def medians(path):
    with open(path) as f:
        data = json.load(f)
    return {b["run_name"]: b["real_time"] for b in data["benchmarks"]
            if b.get("aggregate_name") == "median"}

ratios = {"base": {}, "new": {}}
for which in ratios:
    for r in range(1, rounds + 1):
        m = medians(os.path.join(out, f"{which}.{r}.json"))
        for name, t in m.items():
            work, op = name.split("/", 1)
            memcpy = m.get(f"{work}/memcpy")
            if op == "memcpy" or not memcpy:
                continue
            ratios[which].setdefault(name, []).append(t / memcpy)

print(f"x memcpy, median of {rounds} interleaved rounds (base {base_rev}, new the working tree)")
print(f"{'benchmark':24} {'base':>10} {'new':>10} {'new/base':>9}")
for name in sorted(set(ratios["base"]) & set(ratios["new"])):
    b = statistics.median(ratios["base"][name])
    n = statistics.median(ratios["new"][name])
    print(f"{name:24} {b:10.2f} {n:10.2f} {n / b:9.2f}")
EOF
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
