#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each for a time budget, several at once,
# then prints one line per target: seconds, executions, findings, corpus size.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# Each run starts from the committed corpus and regression inputs (fuzz/corpus/<target>,
# fuzz/regressions/<target>); what it adds goes to a work directory, never into the tree.
# Environment:
#   FUZZ_JOBS    targets run at the same time (default: half the processors, at most 8)
#   FUZZ_WORK    work directory (default build/fuzz-work): <target>/corpus, <target>/artifacts
#                (crash-, leak-, timeout- and oom- inputs) and <target>/log
#   FUZZ_MERGE   1: afterwards, minimise the committed corpus together with the work corpus
#                into fuzz/corpus/<target> (a deliberate update of the committed corpus)
# Exits non-zero when any target found something.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
work=${FUZZ_WORK:-build/fuzz-work}
cpus=$(nproc)
jobs=${FUZZ_JOBS:-$(( cpus / 2 > 8 ? 8 : (cpus / 2 < 1 ? 1 : cpus / 2) ))}

if ! command -v clang++-14 >/dev/null; then
  echo "fuzz: clang++-14 is not installed" >&2
  exit 1
fi
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$cpus" >/dev/null || { cmake --build --preset fuzz; exit 1; }

bin=build/fuzz/fuzz
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$bin/targets.txt"
fi

run_one() {
  local t=$1 dir=$work/$1 seeds=() d
  mkdir -p "$dir/corpus" "$dir/artifacts"
  rm -f "$dir/artifacts"/*
  # Only the committed directories that exist: nothing is created in the tree.
  for d in fuzz/corpus/"$t" fuzz/regressions/"$t"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  "$bin/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    "$dir/corpus" "${seeds[@]}" >"$dir/log" 2>&1
  echo $? >"$dir/rc"
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time; logs in $work/<target>/log"
start=$(date +%s)
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$t" ]; then
    echo "fuzz: no target $t" >&2
    exit 1
  fi
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-20s %8s %14s %9s %8s\n' target seconds executions findings corpus
for t in "${targets[@]}"; do
  dir=$work/$t
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' | tail -1)
  secs=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$dir/log" | grep -o 'in [0-9]*' | grep -o '[0-9]*' | tail -1)
  # crash-, leak-, timeout- and oom- inputs; libFuzzer's slow-unit- notes are no finding.
  findings=$(find "$dir/artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  corpus=$(find "$dir/corpus" fuzz/corpus/"$t" -type f 2>/dev/null | wc -l)
  rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
  if [ "$findings" -ne 0 ] || [ "$rc" -ne 0 ]; then
    status=1
    findings="$findings!"
  fi
  printf '%-20s %8s %14s %9s %8s\n' "$t" "${secs:-?}" "${execs:-?}" "$findings" "$corpus"
  if [ "$rc" -ne 0 ]; then
    grep -m1 -E 'SUMMARY|property violated|ERROR:' "$dir/log" | sed 's/^/    /'
    find "$dir/artifacts" -type f ! -name 'slow-unit-*' | sed 's/^/    input: /'
  fi
done
echo "fuzz: wall time $(( $(date +%s) - start ))s"

if [ "${FUZZ_MERGE:-0}" = 1 ]; then
  for t in "${targets[@]}"; do
    fresh=$(mktemp -d)
    mkdir -p fuzz/corpus/"$t"
    "$bin/fuzz_$t" -merge=1 -close_fd_mask=3 -timeout=25 "$fresh" fuzz/corpus/"$t" "$work/$t/corpus" \
      >"$work/$t/merge.log" 2>&1 || { echo "fuzz: merge of $t failed" >&2; status=1; continue; }
    rm -rf fuzz/corpus/"$t"
    mv "$fresh" fuzz/corpus/"$t"
    chmod 755 fuzz/corpus/"$t"
    echo "fuzz: corpus of $t: $(find fuzz/corpus/"$t" -type f | wc -l) inputs"
  done
fi
exit $status
